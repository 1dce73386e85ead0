// The resize of volumes of our formatter filled by ntfs-3g: shrunk to
// ntfsresize's smallest size and a tenth, grown over bad sectors, refused,
// and failed half-way; ntfs-3g's checks and every file's content judge.
#include <map>
#include <regex>

#include "core/kxhandle.h"
#include "core/legalops.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_resize.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

using Runs = std::vector<std::pair<u32, u32>>;  // (vcn, lcn) of each cluster with one

// Cylinders of 16 heads: sizes can follow the tools closely.
constexpr u32 CYL = 16 * 63;
constexpr u32 Sectors(u32 cylinders) { return cylinders * CYL - PART_START; }

class Resize : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;
    u32 lock = 0;
    u32 diskCylinders = 0;
    std::map<std::string, Bytes> files;
    std::string listing;
    bool middle = false;

    // A volume of `cylinders` on a disk of `disk` cylinders, filled by
    // ntfs-3g, the library opened again on it with the fault map.
    void Make(u32 cylinders, u32 disk, int count, const std::string& faults = "") {
        partSectors = Sectors(cylinders);
        diskCylinders = disk;
        testsupport::make_image(img, u64{disk} * CYL * 512);
        testsupport::write_first_entry(img, 0x07, PART_START, partSectors, 16, 63);
        testsupport::add_disk1(machineDir, "geometry = " + std::to_string(disk) + ",16,63\n", "");
        opened = true;
        ASSERT_EQ(testsupport::open_disk_library(machineDir, args, argv), KX_OK);
        pi = FindPi(PART_START);
        ASSERT_NE(pi, nullptr);
        std::u16string label = U16("RESIZE");
        ASSERT_EQ(ntfsFormat(pi, label.c_str(), 0, 0), KX_OK);
        Extract();
        for (int i = 0; i < count; ++i) {
            // Mostly small files, every seventh of some clusters, one large.
            std::size_t size = i % 7 == 0 ? 20000 + 3000 * i : static_cast<std::size_t>(i * 131 % 2500);
            if (i == count - 1) size = 3u << 20;
            std::string name = "f" + std::to_string(1000 + i) + ".bin";
            files[name] = Pattern(size, static_cast<u32>(i));
            ToolOk({"ntfscp", "-f", part.string(), HostFile(name, files[name]).string(), name});
        }
        PutBack();
        listing = List();
        Reopen(faults);
    }

    void Reopen(const std::string& faults) {
        Unlock();
        pi = ReopenWith(faults);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(pi->fsKind, FS_NTFS);
        Measure();
        ASSERT_EQ(kxLogOpen(pi, &lock), KX_OK);
        ASSERT_EQ(kxLogLock(lock), KX_OK);
    }
    // The record's free sectors as the engine measures them, and whether
    // the volume keeps a boot copy at its middle.
    void Measure() {
        NTFS_VOLUME* v = Volume(pi);
        pi->freeSectors = v->CountFreeClusts() * v->sectorsPerCluster;
        pi->usedSectors = pi->sectorCount - pi->freeSectors;
        middle = v->middleBackup != 0;
        Drop(v);
    }
    void Unlock() {
        if (!lock) return;
        kxLogUnlock(lock, 0);
        kxLogClose(lock);
        lock = 0;
    }

    std::string List() { return ToolOk({"ntfsls", "-R", "-l", "-i", "-f", part.string()}); }

    u64 Smallest() {
        std::string info = ToolOk({"ntfsresize", "--info", "-f", part.string()});
        std::smatch m;
        EXPECT_TRUE(std::regex_search(info, m, std::regex("resize at ([0-9]+) bytes"))) << info;
        return m.empty() ? 0 : std::stoull(m[1]);
    }

    // The volume as the engine sees it: $Bad's clusters and its sizes.
    struct BadStream {
        Runs clusters;
        u64 vcns = 0, dataSize = 0, allocated = 0;
    };
    BadStream Bad() {
        NTFS_VOLUME* v = Volume(pi);
        BadStream out;
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        static const char16_t name[4] = {u'$', u'B', u'a', u'd'};
        EXPECT_EQ(v->OpenFrsAndAttribute(FRS_BADCLUS, AT_DATA, 4, name, &frs, &a), KX_OK);
        for (RUN_TAG* r = a ? a->runs : nullptr; r; r = r->next) {
            for (u32 i = 0; ntfsRunHasClusters(r) && i < r->length; ++i)
                out.clusters.emplace_back(static_cast<u32>(out.vcns) + i, r->lcn + i);
            out.vcns += r->length;
        }
        if (a) out.dataSize = a->GetDataSize(), out.allocated = a->GetAllocatedLength();
        EXPECT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
        Drop(v);
        return out;
    }

    // What every resize must leave: ntfs-3g's checks clean, the listing and
    // every file as before, the boot copies and the mirror equal, $Bad as
    // long as the volume with its bad clusters at their own VCN.
    void Whole(u32 sectors, const std::vector<u32>& badSectors) {
        ASSERT_EQ(pi->sectorCount, sectors);
        BadStream bad = Bad();
        partSectors = sectors;
        Extract();
        ToolOk({"ntfsresize", "--check", "-f", part.string()});
        ToolOk({"ntfsfix", "-n", part.string()});
        ToolOk({"fsntfsinfo", part.string()});
        EXPECT_EQ(List(), listing);
        for (const auto& [name, data] : files) {
            std::string cat = ToolOk({"ntfscat", "-f", part.string(), name});
            EXPECT_TRUE(Bytes(cat.begin(), cat.end()) == data) << name;
        }
        Bytes boot = Sector(0);
        const u64 total = ntfsGetLe64(boot.data() + BS_TOTAL);
        EXPECT_EQ(total, sectors - 1);
        EXPECT_EQ(Sector(sectors - 1), boot) << "end copy";
        if (middle) {
            EXPECT_EQ(Sector(sectors / 2), boot) << "middle copy";
        }
        const u32 spc = boot[BS_SPC];
        std::vector<u32> badClusters;
        for (u32 s : badSectors) badClusters.push_back(s / spc);
        const u64 mft = ntfsGetLe64(boot.data() + BS_MFT) * spc, mirror = ntfsGetLe64(boot.data() + BS_MFTMIRR) * spc;
        EXPECT_EQ(testsupport::read_bytes(img, (PART_START + mft) * 512, 4096),
                  testsupport::read_bytes(img, (PART_START + mirror) * 512, 4096));
        const u64 clusters = total / spc;
        EXPECT_EQ(bad.vcns, clusters);
        EXPECT_EQ(bad.dataSize, clusters * spc * 512);
        EXPECT_EQ(bad.allocated, bad.dataSize);
        Runs expect;
        for (u32 c : badClusters) expect.emplace_back(c, c);
        EXPECT_EQ(bad.clusters, expect);
        std::string info = ToolOk({"ntfsresize", "--info", "--bad-sectors", "-f", part.string()});
        if (!badClusters.empty()) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(info, m, std::regex("([0-9]+) bad sector"))) << info;
            EXPECT_EQ(std::stoul(m[1]), badClusters.size() * spc) << info;
        }
    }

    Bytes Partition(u32 sectors) { return testsupport::read_bytes(img, u64{PART_START} * 512, std::size_t{sectors} * 512); }
};

// Shrunk to the smallest size ntfsresize names and a tenth more, with one
// bad cluster kept and one in the part cut off: every file moved out of
// that part reads back, $Bad keeps only the kept one.
TEST_F(Resize, ShrinksToTheSmallestSizeAndATenthWithEveryFileKept) {
    Make(40, 60, 120);
    const u64 smallest = Smallest();
    const u32 target = static_cast<u32>((smallest * 11 / 10 / 512 + PART_START) / CYL + 1) * CYL - PART_START;
    ASSERT_LT(target, partSectors / 2) << "the shrink moves the mirror and the files behind the middle";
    // Free clusters turn bad: one below the cut, one above.
    NTFS_VOLUME* v = Volume(pi);
    const u32 spc = v->sectorsPerCluster;
    const u32 kept = v->volumeBitmap->GetNextClear(target / spc / 2) * spc;
    const u32 lost = v->volumeBitmap->GetNextClear(target / spc + 100) * spc;
    ASSERT_LT(kept, target);
    ASSERT_LT(lost, partSectors - 1);
    BAD_SECT_LIST l;
    ASSERT_EQ(l.AddSectToList(kept), KX_OK);
    ASSERT_EQ(l.AddSectToList(lost), KX_OK);
    l.SortBadSects();
    ASSERT_EQ(v->AddBadSectors(&l), KX_OK);
    ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
    Drop(v);
    Measure();
    ASSERT_EQ(ntfsResize(pi, target, 0), KX_OK);
    Whole(target, {kept});
}

// Grown over added sectors of which two cannot be read: those clusters
// lie in $Bad at their own VCN and count as bad for ntfs-3g too.
TEST_F(Resize, GrowsWithTheBadSectorsOfTheAddedPartMappedInBad) {
    const u32 from = Sectors(30), to = Sectors(90);
    const u32 bad1 = from + 5000, bad2 = to - 3000;
    Make(30, 100, 60,
         "disk1.read." + std::to_string(PART_START + bad1) + " = 23\ndisk1.read." + std::to_string(PART_START + bad2) +
             " = 23\n");
    ASSERT_EQ(ntfsResize(pi, to, NTFS_RESIZE_TEST_ADDED), KX_OK);
    // The spare sectors of a cylinder beyond the table stay the disk's.
    Reopen("");
    Whole(to, {bad1, bad2});
    // The volume takes files in the added part.
    Bytes big = Pattern(20u << 20, 77);
    ToolOk({"ntfscp", "-f", part.string(), HostFile("big", big).string(), "big.bin"});
    std::string cat = ToolOk({"ntfscat", "-f", part.string(), "big.bin"});
    EXPECT_TRUE(Bytes(cat.begin(), cat.end()) == big);
    ToolOk({"ntfsfix", "-n", part.string()});
}

// Refusals leave every byte of the partition as it was.
TEST_F(Resize, RefusalsWriteNothing) {
    Make(20, 30, 30);
    struct Case {
        const char* name;
        u32 sectors;
        bool clearFlag;
        int expect;
    };
    const u32 size = partSectors;
    for (const Case& c : {Case{"same cluster count", size, false, KX_OK},
                          Case{"flag cleared by the check", Sectors(25), true, NTFS_RESIZE_REFUSED},
                          Case{"more removed than free", Sectors(2), false, NTFS_SHRINK_NO_ROOM}}) {
        SCOPED_TRACE(c.name);
            if (c.clearFlag) pi->flags &= ~OP_RESIZE;
        Bytes before = Partition(size);
        EXPECT_EQ(ntfsResize(pi, c.sectors, 0), c.expect);
        EXPECT_EQ(pi->sectorCount, size);
        EXPECT_TRUE(Partition(size) == before);
        pi->flags |= OP_RESIZE;
    }
}

// A shrink whose moves fail on a sector that cannot be read leaves the
// volume whole at its old size: its bitmap keeps its place and size.
TEST_F(Resize, AShrinkThatFailsLeavesTheOldVolumeWhole) {
    Make(40, 50, 60);
    // A size that cuts off the end of the large file.
    NTFS_VOLUME* v = Volume(pi);
    const u32 spc = v->sectorsPerCluster;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    u32 record = 0, parent = 0;
    ASSERT_EQ(v->FindFile("f1059.bin", &record, &parent), KX_OK);
    ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
    RUN_TAG* last = ntfsLastRun(a->runs);
    ASSERT_TRUE(last && ntfsRunHasClusters(last) && last->length > 4);
    const u32 end = (last->lcn + last->length) * spc;
    const u32 target = Sectors((end - 2 * spc + PART_START) / CYL);
    ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
    // A bad cluster in the part that would be cut off stays in $Bad.
    const u32 bad = v->volumeBitmap->GetNextClear(end / spc + 50) * spc;
    ASSERT_LT(bad, partSectors - 1);
    BAD_SECT_LIST l;
    ASSERT_EQ(l.AddSectToList(bad), KX_OK);
    ASSERT_EQ(v->AddBadSectors(&l), KX_OK);
    ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
    Drop(v);
    const u32 unreadable = end - spc;
    Reopen("disk1.read." + std::to_string(PART_START + unreadable) + " = 23\n");
    int r = ntfsResize(pi, target, 0);
    EXPECT_NE(r, KX_OK);
    EXPECT_NE(r, NTFS_SHRINK_NO_ROOM);
    Reopen("");
    Whole(Sectors(40), {bad});
}

// Emptying forbidden regions: a file's clusters move out and read back
// through ntfs-3g; a used cluster no record owns cannot move and is named.
TEST_F(Resize, VacateMovesWhatRecordsOwnAndNamesWhatStays) {
    Make(20, 30, 30);
    NTFS_VOLUME* v = Volume(pi);
    u32 record = 0, parent = 0;
    ASSERT_EQ(v->FindFile("f1028.bin", &record, &parent), KX_OK);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
    ASSERT_TRUE(a->runs && ntfsRunHasClusters(a->runs) && a->runs->length > 4);
    const u32 first = a->runs->lcn, length = a->runs->length;
    ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
    // The middle of the run only, and a free cluster far from it as well.
    ASSERT_NE(v->AddForbiddenRegion(first + 1, length - 2), nullptr);
    const u32 spare = v->volumeBitmap->GetNextClear(first + length + 500);
    ASSERT_NE(v->AddForbiddenRegion(spare, 1), nullptr);
    ASSERT_EQ(ntsizeVacate(v, nullptr, 0, 0), KX_OK);
    EXPECT_EQ(v->ForbiddenNotEmpty(), 0);
    ASSERT_EQ(v->OpenFrsAndAttribute(record, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
    for (RUN_TAG* r = a->runs; r; r = r->next) EXPECT_EQ(v->IsForbiddenRegion(r->lcn, r->lcn + r->length), nullptr);
    ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);

    v->volumeBitmap->Set(spare);
    EXPECT_EQ(ntsizeVacate(v, nullptr, 0, 0), NTFS_FORBIDDEN_NOT_EMPTY);
    v->volumeBitmap->Clear(spare);
    v->state |= NV_BITMAP_CHANGED;
    ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
    Drop(v);
    Extract();
    std::string cat = ToolOk({"ntfscat", "-f", part.string(), "f1028.bin"});
    EXPECT_TRUE(Bytes(cat.begin(), cat.end()) == files["f1028.bin"]);
    ToolOk({"ntfsresize", "--check", "-f", part.string()});
    ToolOk({"ntfsfix", "-n", part.string()});
}

// A volume that keeps its boot copy at the middle, in the last cluster of
// $Boot as NT 3.x did, keeps that layout: the copy goes to the new middle
// and $Boot ends in the new centre cluster, both ways.
class MiddleCopy : public Resize, public ::testing::WithParamInterface<u32> {};

TEST_P(MiddleCopy, MovesToTheNewMiddle) {
    {
        Make(20, 30, 30);
        const u32 target = Sectors(GetParam());
        {
            // $Boot given the middle cluster, the copy written there.
            NTFS_VOLUME* v = Volume(pi);
            const u32 centre = partSectors / 2 / v->sectorsPerCluster;
            ASSERT_TRUE(v->volumeBitmap->IsClear(centre));
            NTFS_FRS* frs = nullptr;
            NTFS_ATTRIBUTE* a = nullptr;
            ASSERT_EQ(v->OpenFrsAndAttribute(FRS_BOOT, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
            const u64 size = a->GetDataSize() + v->bytesPerCluster;
            ASSERT_EQ(a->AddRun(centre, 1), KX_OK);
            ASSERT_EQ(a->SetAttributeSize(size, size, size, 1, 0), KX_OK);
            ASSERT_EQ(frs->Write(), KX_OK);
            ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
            ASSERT_EQ(v->WriteVolumeBitmap(), KX_OK);
            Drop(v);
            Patch(u64{partSectors / 2} * 512, Sector(0));
        }
        Measure();
        ASSERT_TRUE(middle);
        ASSERT_EQ(ntfsResize(pi, target, 0), KX_OK);
        if (target > partSectors) Reopen("");
        Whole(target, {});
        NTFS_VOLUME* v = Volume(pi);
        EXPECT_NE(v->middleBackup, 0u) << "the volume opens with its middle copy";
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        ASSERT_EQ(v->OpenFrsAndAttribute(FRS_BOOT, AT_DATA, 0, nullptr, &frs, &a), KX_OK);
        RUN_TAG* last = ntfsLastRun(a->runs);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->lcn + last->length - 1, target / 2 / v->sectorsPerCluster);
        EXPECT_EQ(a->GetDataSize(), 8192u + v->bytesPerCluster);
        ASSERT_EQ(v->CloseFrsAndAttribute(&frs, &a), KX_OK);
        Drop(v);
    }
}

// Grown and shrunk, by cylinders.
INSTANTIATE_TEST_SUITE_P(Resize, MiddleCopy, ::testing::Values(28u, 12u));

}  // namespace
}  // namespace ntfstest
