// The NTFS C: of the "ntfs" machine resized by the boot-time executor:
// grown into the free cylinder behind it and then shrunk to ntfsresize's
// smallest size and a tenth, each queued while C: is in use and run by the
// real ardboot under `ntsim boot`, with two bad clusters in $Bad (one the
// shrink keeps, one in the part it cuts off) that the disk cannot read.
// ntfs-3g's checks, the listing and every file judge, the boot copies, the
// mirror and $Bad are compared, and the machine starts again.
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/badsect.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_handover.h"

namespace {

using namespace ntfshandover;

constexpr u32 CYL = 16065;
constexpr u32 C_START = 63, C_COUNT = 4 * CYL - 63, C_GROWN = 5 * CYL - 63;

using Runs = std::vector<std::pair<u64, u64>>;  // (vcn, lcn) of each cluster with one

class NtfsResizeHandover : public NtfsHandover {
protected:
    partition_info_tag* C() {
        for (partition_info_tag* p = GetDi(0)->firstPi; p; p = p->next)
            if (p->startSector == C_START && p->fsKind == FS_NTFS) return p;
        return nullptr;
    }
    // The clusters $Bad maps, through the library.
    Runs Bad(u64* vcns) {
        Runs out;
        *vcns = 0;
        EXPECT_EQ(OpenLibrary(), KX_OK);
        partition_info_tag* pi = C();
        EXPECT_NE(pi, nullptr);
        if (!pi) return out;
        {
            NTFS_VOLUME v(pi);
            EXPECT_EQ(v.Init(0, 0, 0), KX_OK);
            NTFS_FRS* frs = nullptr;
            NTFS_ATTRIBUTE* a = nullptr;
            static const char16_t name[4] = {u'$', u'B', u'a', u'd'};
            EXPECT_EQ(v.OpenFrsAndAttribute(FRS_BADCLUS, AT_DATA, 4, name, &frs, &a), KX_OK);
            for (RUN_TAG* r = a ? a->runs : nullptr; r; r = r->next) {
                for (u32 i = 0; ntfsRunHasClusters(r) && i < r->length; ++i) out.emplace_back(*vcns + i, r->lcn + i);
                *vcns += r->length;
            }
            EXPECT_EQ(v.CloseFrsAndAttribute(&frs, &a), KX_OK);
        }
        CloseLibrary();
        return out;
    }
    // The first free clusters of C: from the sectors given turned bad, in
    // $Bad and unreadable on the disk; their clusters.
    std::vector<u64> MakeBad(const std::vector<u32>& near) {
        std::vector<u64> bad;
        EXPECT_EQ(OpenLibrary(), KX_OK);
        partition_info_tag* pi = C();
        EXPECT_NE(pi, nullptr);
        if (!pi) return bad;
        {
            NTFS_VOLUME v(pi);
            EXPECT_EQ(v.Init(0, 0, 0), KX_OK);
            spc_ = v.sectorsPerCluster;
            BAD_SECT_LIST l;
            for (u32 sector : near) {
                bad.push_back(v.volumeBitmap->GetNextClear(sector / spc_));
                EXPECT_EQ(l.AddSectToList(static_cast<u32>(bad.back() * spc_)), KX_OK);
            }
            l.SortBadSects();
            EXPECT_EQ(v.AddBadSectors(&l), KX_OK);
            EXPECT_EQ(v.WriteVolumeBitmap(), KX_OK);
        }
        CloseLibrary();
        std::string faults = "\n[faults]\n";
        for (u64 c : bad) faults += "disk0.read." + std::to_string(C_START + c * spc_) + " = 23\n";
        AddToIni(faults);
        return bad;
    }
    // What a resize to `count` must leave on C:.
    void Whole(u32 count, const std::vector<u64>& bad) {
        const std::string table = Sfdisk();
        EXPECT_TRUE(std::regex_search(table, std::regex("start=\\s*63, size=\\s*" + std::to_string(count) +
                                                        ", type=7, bootable")))
            << table;
        const auto v = CutOut(C_START, count);
        for (const std::vector<std::string>& tool :
             {std::vector<std::string>{testsupport::sbin("ntfsresize"), "--check", "-f", v.string()},
              std::vector<std::string>{testsupport::sbin("ntfsfix"), "-n", v.string()}}) {
            auto r = testsupport::run(tool);
            EXPECT_EQ(r.status, 0) << tool[0] << ": " << r.out;
        }
        EXPECT_EQ(Listing(v), listing_);
        Tree now = testsupport::ntfs_tree(v.string());
        for (const auto& [path, data] : files_) {
            if (rewritten_.count(path)) continue;
            auto it = now.find(path);
            EXPECT_TRUE(it != now.end() && it->second == data) << path;
        }
        auto r = testsupport::run({testsupport::sbin("ntfsresize"), "--info", "--bad-sectors", "-f", v.string()});
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, std::regex("([0-9]+) bad sector"))) << r.out;
        if (!m.empty()) {
            EXPECT_EQ(std::stoull(m[1]), bad.size() * spc_) << r.out;
        }
        std::filesystem::remove(v);

        const auto boot = Sector(0, C_START);
        const u64 total = ntfsGetLe64(boot.data() + BS_TOTAL);
        EXPECT_EQ(total, count - 1u);
        EXPECT_EQ(Sector(0, C_START + count - 1), boot) << "end copy";
        const u64 mft = ntfsGetLe64(boot.data() + BS_MFT) * spc_, mirror = ntfsGetLe64(boot.data() + BS_MFTMIRR) * spc_;
        EXPECT_EQ(testsupport::read_bytes(Image(0), (C_START + mft) * 512, 4096),
                  testsupport::read_bytes(Image(0), (C_START + mirror) * 512, 4096));
        u64 vcns = 0;
        Runs expect;
        for (u64 c : bad) expect.emplace_back(c, c);
        EXPECT_EQ(Bad(&vcns), expect);
        EXPECT_EQ(vcns, total / spc_);
    }
    std::string Listing(const std::filesystem::path& v) {
        auto r = testsupport::run({"/usr/bin/ntfsls", "-R", "-l", "-i", "-f", v.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        // The boot-time run's own files come and go.
        std::string kept;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            bool skip = false;
            for (const std::string& name : rewrittenNames_) skip |= line.find(name) != std::string::npos;
            if (!skip) kept += line + "\n";
        }
        return kept;
    }

    u32 spc_ = 0;
    Tree files_;
    std::string listing_;
    // The registry's hives change with every start.
    const std::set<std::string> rewritten_ = {"/WINNT/SYSTEM32/CONFIG/system", "/WINNT/SYSTEM32/CONFIG/system.alt"};
    const std::vector<std::string> rewrittenNames_ = {" BOOT.KXB", " KX_", " kx_info.txt", " kx_orig.txt"};
};

TEST_F(NtfsResizeHandover, CGrowsAndShrinksAtBootWithItsBadClustersAndEveryFile) {
    ASSERT_NE(kArdboot, nullptr) << "the boot-time program (target ardboot) is not built";
    Make("ntfs");
    SetIni("clock", "1999-06-01 12:00:00 x200");

    // The shrink's target: ntfsresize's smallest size and a tenth, on a cylinder.
    auto v = CutOut(C_START, C_COUNT);
    auto info = testsupport::run({testsupport::sbin("ntfsresize"), "--info", "-f", v.string()});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.out, m, std::regex("resize at ([0-9]+) bytes"))) << info.out;
    const u64 smallest = std::stoull(m[1]);
    const u32 target = static_cast<u32>((smallest * 11 / 10 / 512 + C_START) / CYL + 1) * CYL - C_START;
    ASSERT_LT(target, C_COUNT);
    std::filesystem::remove(v);

    files_ = Files(C_START, C_COUNT);
    ASSERT_GT(files_.size(), 3u);
    // One bad cluster the shrink keeps, one in the part it cuts off.
    const std::vector<u64> bad = MakeBad({target / 2, target + 200 * 8});
    ASSERT_EQ(bad.size(), 2u);
    ASSERT_LT(bad[0] * spc_, target);
    ASSERT_GE(bad[1] * spc_, target);
    ASSERT_LT(bad[1] * spc_, C_COUNT - 1);
    v = CutOut(C_START, C_COUNT);
    listing_ = Listing(v);
    std::filesystem::remove(v);

    Queue(C_START, [&](KXBatchMgrBuild& builder, VPartitionView* c, UNIQUE_PARTITION_ID id) {
        c->entry.sectorCount = C_GROWN;
        return builder.AddAdjustOp(c, id);
    });
    Boot("Resizing partition");
    Whole(C_GROWN, bad);

    Queue(C_START, [&](KXBatchMgrBuild& builder, VPartitionView* c, UNIQUE_PARTITION_ID id) {
        c->entry.sectorCount = target;
        return builder.AddAdjustOp(c, id);
    });
    Boot("Resizing partition");
    Whole(target, {bad[0]});

    // The machine starts from the shrunk C: with nothing left to run.
    auto again = Boot(std::vector<std::string>{});
    EXPECT_EQ(again.find("Resizing partition"), std::string::npos) << again;
}

}  // namespace
