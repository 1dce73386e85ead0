// What a FAT volume gives the partition move and resize, on volumes made by
// mkfs.fat and filled by mtools: the used-sector map, bad sectors carried
// around a move, vacating cluster ranges, swap files cut down, the repair of
// a volume whose tail was copied into its free space, and the hidden-sector
// field after a move. fsck.fat and the files read back through mtools say
// whether the volume survived.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/badsect.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "fat/fat_dir.h"
#include "fat/fat_executor.h"
#include "fat/fat_move.h"
#include "fat/fat_move_map.h"
#include "fat/fat_engine_calls.h"
#include "fat_move_fixture.h"

namespace fatmove {
namespace {

// Runs the move, vacate, swap-file and bad-sector calls of a mounted volume and checks the result
// against the raw image. The helpers parse the boot sector and FAT bytes themselves or ask mtools,
// so most expectations do not rest on the code under test; UsedIn is the exception and asks the
// mounted volume. Tests change the image first, then Mount, call, and Close before reading the
// image back. Cluster numbers start at 2, and sector numbers from Sect are relative to the volume,
// so START or pi->startSector is added wherever a disk sector is needed.
class Moving : public MoveVolume {
protected:
    // The layout as the boot sector on the image gives it.
    struct Layout {
        // Sizes are in sectors except fats, a count of FAT copies, and bits, the entry width.
        // firstData is the sector of cluster 2.
        u32 reserved, fats, fatSectors, rootSectors, spc, firstData, bits;
    };
    // Reads the boot sector afresh on each call, so the result follows whatever the image holds
    // now. A zero 16-bit sectors-per-FAT field marks FAT32, whose 32-bit size is at offset 36. A
    // FAT12 volume would be reported as 16 bits, so the entry helpers must not be used on one.
    Layout Geometry() {
        Bytes b = testsupport::read_bytes(img, START * 512ull, 512);
        Layout l{};
        l.reserved = kxGetLe16(&b[14]);
        l.fats = b[16];
        l.spc = b[13];
        u32 spf16 = kxGetLe16(&b[22]);
        l.bits = spf16 ? 16 : 32;  // the entry helpers below serve FAT16 and FAT32
        l.fatSectors = spf16 ? spf16 : kxGetLe32(&b[36]);
        // Root entries take 32 bytes and the size is rounded up to whole sectors: 512 entries give
        // 32 sectors. FAT32 has a zero count here, so its root adds nothing.
        l.rootSectors = (kxGetLe16(&b[17]) * 32 + 511) / 512;
        l.firstData = l.reserved + l.fats * l.fatSectors + l.rootSectors;
        return l;
    }
    // FAT16 and FAT32 entries on the image, in every copy.
    u32 DiskEntry(u32 c) {
        Layout l = Geometry();
        u32 size = l.bits == 32 ? 4 : 2;
        Bytes b = testsupport::read_bytes(img, (START + l.reserved) * 512ull + c * size, size);
        // The top four bits of a FAT32 entry are reserved and not part of the cluster number, so
        // they are masked off before any comparison.
        return size == 4 ? kxGetLe32(b.data()) & 0x0FFFFFFF : kxGetLe16(b.data());
    }
    // Writes the entry little-endian into each FAT copy, because copies that differ would show up
    // as a finding in fsck.fat. Patch before Mount, so that the mounted volume reads the new
    // value.
    void PatchEntry(u32 c, u32 value) {
        Layout l = Geometry();
        u32 size = l.bits == 32 ? 4 : 2;
        Bytes v(size);
        for (u32 i = 0; i < size; ++i) v[i] = static_cast<u8>(value >> (8 * i));
        for (u32 k = 0; k < l.fats; ++k)
            testsupport::write_bytes(img, (START + l.reserved + k * l.fatSectors) * 512ull + c * size, v);
    }
    bool DiskBad(u32 c) {
        u32 e = DiskEntry(c);
        return Geometry().bits == 32 ? e == 0x0FFFFFF7 : e == 0xFFF7;
    }
    // The clusters of a file as mshowfat lists them.
    std::vector<u32> Chain(const std::string& path) {
        auto r = Mtools({"mshowfat", path});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<u32> out;
        // Each extent is printed in angle brackets, as a range or a single cluster: "<5-7> <9>"
        // yields 5, 6, 7, 9. The order is the file's chain order, which the tests index into.
        for (std::size_t at = r.out.find('<'); at != std::string::npos; at = r.out.find('<', at + 1)) {
            std::size_t end = r.out.find('>', at);
            std::string range = r.out.substr(at + 1, end - at - 1);
            std::size_t dash = range.find('-');
            u32 a = std::stoul(range.substr(0, dash));
            u32 b = dash == std::string::npos ? a : std::stoul(range.substr(dash + 1));
            for (u32 c = a; c <= b; ++c) out.push_back(c);
        }
        return out;
    }
    // Measures the file by copying it out through mtools, so the size comes from the directory
    // entry on the image. The earlier copy is removed first, so a failed mcopy cannot leave an old
    // size to be read.
    std::uint32_t FileSize(const std::string& path) {
        fs::path out = tmp.path() / "one";
        fs::remove(out);
        auto r = Mtools({"mcopy", "-n", path, out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return static_cast<std::uint32_t>(fs::file_size(out));
    }
    // Gives the first sector of a cluster relative to the volume. With 4 sectors per cluster,
    // cluster 5 starts 12 sectors after firstData.
    u32 Sect(u32 c) { return Geometry().firstData + (c - 2) * Geometry().spc; }
    Bytes Image() { return ReadImage(img); }
    // Used (not bad) clusters of the mounted volume in first .. last.
    u32 UsedIn(u32 first, u32 last) {
        // The used count takes in bad clusters as well, so they are subtracted to leave those that
        // hold data.
        return vol->vars->CountUsedClusts(first, last) - vol->vars->CountBadClusts(first, last);
    }
};

TEST_F(Moving, UsedSectorMapMarksWhatAMoveMustCarry) {
    Make(16, 32067, 4);
    HostFile("ONE.TXT", Bytes(1, 'x'));
    HostFile("SUB/TWO.BIN", Bytes(3000, 't'));
    HostFile("PAGEFILE.SYS", Bytes(40000, 'p'));
    for (const auto& top : TopLevel()) CopyIn(top);
    Layout l = Geometry();
    auto cluster = [&](u32 c, u32 n) {
        std::set<u32> s;
        for (u32 i = 0; i < n; ++i) s.insert(Sect(c) + i);
        return s;
    };
    std::set<u32> system, dirs, one, two, page, pageHead;
    for (u32 s = 0; s < l.firstData; ++s) system.insert(s);
    for (u32 c : Chain("::/SUB")) dirs.merge(cluster(c, l.spc));
    // A one-byte file needs one sector carried, not its whole four-sector cluster: the expected
    // map stops at the last sector with file data.
    one = cluster(Chain("::/ONE.TXT")[0], 1);
    std::vector<u32> t = Chain("::/SUB/TWO.BIN"), p = Chain("::/PAGEFILE.SYS");
    two = cluster(t[0], 4), two.merge(cluster(t[1], 2));  // 6 sectors
    // 40000 bytes fill 79 sectors, that is 20 clusters. The first 19 are whole and account for 76
    // sectors, so the last one contributes 79 - 4 * 19 = 3.
    for (std::size_t i = 0; i < p.size(); ++i) page.merge(cluster(p[i], i + 1 < p.size() ? 4 : 79 - 4 * i));
    // The head of a swap file is its first 4096 bytes, which is 8 sectors or two clusters here.
    pageHead = cluster(p[0], 4), pageHead.merge(cluster(p[1], 4));
    // The division drops sectors behind the last whole cluster. With 10 data sectors and 4 per
    // cluster, two clusters fit and the last data sector is firstData + 7.
    u32 lastData = l.firstData + (partSectors - l.firstData) / l.spc * l.spc - 1;

    struct Case {
        const char* name;
        u32 flags;
        std::vector<const std::set<u32>*> parts;
        // Set when the map must also hold the final data sector, which is expected only where
        // files are left out.
        bool lastDataSector;
    };
    const Case cases[] = {
        {"system area and directories", 0, {&system, &dirs}, true},
        {"with the files", FAT_MAP_FILES, {&system, &dirs, &one, &two, &page}, false},
        {"with only the head of the swap file", FAT_MAP_FILES | FAT_MAP_SWAP_HEAD, {&system, &dirs, &one, &two, &pageHead}, false},
    };
    Mount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<u32> want;
        for (const auto* part : c.parts) want.insert(part->begin(), part->end());
        if (c.lastDataSector) want.insert(lastData);
        STATE_MAP* map = nullptr;
        ASSERT_EQ(vol->GenerateBitmap(&map, c.flags), KX_OK);
        ASSERT_EQ(map, vol->GetStateMap()) << "the volume keeps the map";
        EXPECT_EQ(map->GetSize(), partSectors);
        std::set<u32> got;
        // Collects the set sectors one by one, so a failure names the exact sectors that are
        // missing or extra.
        for (u32 s = map->GetNextSet(0); s != STATE_MAP_NONE; s = map->GetNextSet(s + 1)) got.insert(s);
        EXPECT_EQ(got, want);
        EXPECT_EQ(vol->mapLastUsed, *want.rbegin());
        // With the files mapped, the smallest end falls back to the last sector before the data
        // area. Without them it stays at the last data sector, as the map then says nothing about
        // where file data lies.
        EXPECT_EQ(vol->mapSmallestEnd, c.flags & FAT_MAP_FILES ? l.firstData - 1 : lastData);
    }
}

TEST_F(Moving, BadSectorsAroundAMove) {
    Make(16, 32067, 4);
    Fill(41, 40, 20000);
    Layout l = Geometry();
    // Two bad clusters in free space near the end.
    const u32 bad1 = (partSectors - l.firstData) / l.spc - 10, bad2 = bad1 + 3;
    // The marks go into the image before SaveImage, so every case starts with both bad clusters in
    // place.
    PatchEntry(bad1, 0xFFF7);
    PatchEntry(bad2, 0xFFF7);
    const u32 shift = 4 * l.spc;  // the target starts four clusters on
    SaveImage();
    Mount();
    // The second cluster of the file is taken, so it has a predecessor in the chain whose link
    // must follow when the data is moved off. at() throws if the file has only one cluster.
    u32 usedCluster = Chain("::/Later/Second batch file number 1.bin").at(1);
    u32 freeCluster = 2;
    while (vol->vars->GetNextClust(freeCluster) != 0 || vol->vars->GetNextClust(freeCluster + 1) != 0) ++freeCluster;
    // Only its address matters: it makes the target's disk pointer differ from the source's.
    disk_info_tag otherDisk{};
    struct Case {
        const char* name;
        bool sameDisk;
        std::vector<u32> listed;  // volume-relative sectors at the target
        int result;
        bool sourceBadListed;
    };
    const Case cases[] = {
        {"target on another disk", false, {}, KX_OK, false},
        {"target on the same disk", true, {}, KX_OK, true},
        {"bad sector in the target's system area", true, {l.reserved}, FAT_ERR_BAD_SECTOR_SYSTEM, true},
        {"bad sector under data at the target", true, {Sect(usedCluster) + 1}, KX_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreImage();
        Mount();
        partition_info_tag target = *pi;
        target.volume = nullptr;
        target.startSector = pi->startSector + shift;
        if (!c.sameDisk) target.disk = &otherDisk;
        BAD_SECT_LIST bad;
        // The list handed to BeginMove holds disk sectors, so the volume-relative number is added
        // to the target's start, not to the source's.
        for (u32 s : c.listed) bad.AddSectToList(target.startSector + s);
        STATE_MAP* map = nullptr;
        u32 blockSize = 0, blocks = 0;
        int r = vol->BeginMove(&map, &bad, &target, &blockSize, &blocks);
        EXPECT_EQ(r, c.result);
        // On the same disk the bad sectors of the old place can lie under the target, which is
        // shifted by only 16 sectors, so BeginMove must add them to the list. On another disk they
        // mean nothing and must stay out. The first sector of one cluster and the last of the
        // other are probed to show that whole clusters are listed.
        EXPECT_EQ(bad.IsSectInBadList(pi->startSector + Sect(bad1)) != 0, c.sourceBadListed);
        EXPECT_EQ(bad.IsSectInBadList(pi->startSector + Sect(bad2) + l.spc - 1) != 0, c.sourceBadListed);
        if (r == KX_OK) {
            EXPECT_EQ(blockSize, 1u);
            EXPECT_EQ(blocks, partSectors);
            for (u32 s : c.listed) {
                // The cluster that lands on the bad sector was emptied and is marked bad.
                u32 at = vol->vars->SectToClust(s);
                EXPECT_TRUE(FatIsBad(vol->vars->GetNextClust(at)));
                // The sector must also leave the map, or the mover would still copy something onto
                // the bad spot.
                EXPECT_TRUE(map->IsClear(s));
            }
        }
        Close();
        EXPECT_EQ(FsckFindings(false), "");
        // Checked after a refusal as well: whether or not BeginMove succeeds, the source volume
        // must stay consistent with all its files intact.
        EXPECT_EQ(TreeDifference(), "");
    }

    // At the new place: free clusters under listed sectors become bad, the
    // marks of the old place go, data under a listed sector is an error.
    struct EndCase {
        const char* name;
        std::vector<u32> listed;
        int result;
    };
    const EndCase ends[] = {
        {"free clusters marked", {Sect(freeCluster), Sect(freeCluster + 1) + 2}, KX_OK},
        {"data under a listed sector", {Sect(usedCluster)}, FAT_ERR_DATA_IN_BAD},
        {"listed sector in the system area", {1}, FAT_ERR_BAD_SECTOR_SYSTEM},
    };
    // Here the image is treated as already moved: pi->startSector counts as the new place, and the
    // marks on bad1 and bad2 are leftovers from the old one.
    for (const EndCase& c : ends) {
        SCOPED_TRACE(c.name);
        RestoreImage();
        Mount();
        BAD_SECT_LIST bad;
        for (u32 s : c.listed) bad.AddSectToList(pi->startSector + s);
        EXPECT_EQ(vol->EndMove(&bad), c.result);
        Close();
        // The old marks must be gone from the image even when EndMove returns an error.
        EXPECT_FALSE(DiskBad(bad1) || DiskBad(bad2)) << "the old marks went";
        // The free pair is listed only in the case that succeeds, so it must be marked there and
        // stay unmarked in the other two.
        EXPECT_EQ(DiskBad(freeCluster), c.result == KX_OK);
        EXPECT_EQ(DiskBad(freeCluster + 1), c.result == KX_OK);
        EXPECT_FALSE(DiskBad(usedCluster));
        EXPECT_EQ(FsckFindings(false), "");
        EXPECT_EQ(TreeDifference(), "");
    }
}

TEST_F(Moving, MarkingAndListingBadSectors) {
    // A bad cluster far enough in that its sectors need all 32 bits of the list.
    Make(16, 80262, 4);
    Fill(42, 30, 20000);
    Layout l = Geometry();
    // The 2 is the first cluster number and the 1 makes up for the division rounding down. If
    // firstData were 200, 69800 / 4 = 17450 gives cluster 17453, which starts at sector 70004,
    // beyond what 16 bits can hold.
    const u32 far = (70000 - l.firstData) / l.spc + 2 + 1;
    ASSERT_GE(Sect(far), 70000u);
    PatchEntry(far, 0xFFF7);
    Mount();
    u32 used = vol->vars->fat->GetNextUsedCluster(2);
    u32 freeCluster = vol->vars->FirstFreeClust();

    BAD_SECT_LIST* listed = new BAD_SECT_LIST;
    ASSERT_EQ(vol->GetBadSectorList(&listed), KX_OK);
    std::vector<u32> got(listed->GetSects(), listed->GetSects() + listed->GetCount()), want;
    // One bad FAT entry stands for all sectors of its cluster, and they are listed relative to the
    // volume, without START.
    for (u32 i = 0; i < l.spc; ++i) want.push_back(Sect(far) + i);
    EXPECT_EQ(got, want);
    delete listed;

    struct Case {
        const char* name;
        u32 sector;
        int result;
        u32 cluster;  // marked bad after the call, 0 none
    };
    const Case cases[] = {
        {"free cluster", Sect(freeCluster) + 1, KX_OK, freeCluster},
        {"already bad", Sect(far), KX_OK, far},
        {"cluster holding data", Sect(used), FAT_ERR_DATA_IN_BAD, 0},
        {"system area", l.firstData - 1, FAT_ERR_BAD_SECTOR_SYSTEM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BAD_SECT_LIST bad;
        // AddBadSectors takes volume-relative sectors, whereas the lists for BeginMove and EndMove
        // hold disk sectors.
        bad.AddSectToList(c.sector);
        EXPECT_EQ(vol->AddBadSectors(&bad), c.result);
        if (c.cluster) {
            EXPECT_TRUE(FatIsBad(vol->vars->GetNextClust(c.cluster)));
        }
        EXPECT_FALSE(FatIsBad(vol->vars->GetNextClust(used)));
    }
    EXPECT_EQ(vol->ClearBadSectors(), KX_OK);
    // Two clusters were bad by now, the patched one and the free one marked by the first case,
    // since the cases share one mounted volume.
    EXPECT_EQ(vol->vars->CountBadClusts(), 0u);
    Close();

    // Two sectors of the bad cluster still fail to read; the retest lists
    // exactly those.
    Mount("disk1.read." + std::to_string(START + Sect(far) + 1) + " = 23\ndisk1.read." +
          std::to_string(START + Sect(far) + 3) + " = 23");
    BAD_SECT_LIST still;
    EXPECT_EQ(vol->RetestBadSectors(&still), KX_OK);
    std::vector<u32> failing(still.GetSects(), still.GetSects() + still.GetCount());
    // The failing reads are set up with START added, but the list must come back relative to the
    // volume and without the cluster's two readable sectors.
    EXPECT_EQ(failing, (std::vector<u32>{Sect(far) + 1, Sect(far) + 3}));
}

TEST_F(Moving, VacatedRangesHoldNoData) {
    struct Case {
        const char* name;
        int bits;
        std::uint32_t sectors;
        int spc;
        double from, to;  // shares of the span of used clusters; the range runs on to the end from 1
        bool badInside;
    };
    const Case cases[] = {
        {"fat16 tail", 16, 32067, 1, 0.7, 1.0, false},
        {"fat16 tail with a bad cluster inside", 16, 32067, 2, 0.7, 1.0, true},
        {"fat12 start of the data area", 12, 16002, 4, 0.0, 0.3, false},
        {"fat32 start, with the root directory", 32, 80262, 1, 0.0, 0.2, false},
    };
    std::uint32_t seed = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.bits, c.sectors, c.spc);
        Fill(++seed, 90, 20000);
        Thin(2);
        Mount();
        u32 last = vol->vars->GetLastClust();
        u32 top = 2;
        // Finds the highest cluster that is not free. The shares are taken of the span up to
        // there, so the range covers data and not just the empty end of the volume.
        for (u32 k = 2; k <= last; ++k)
            if (vol->vars->GetNextClust(k) != 0) top = k;
        // With top at 1002, a share of 0.7 gives 2 + 700 = cluster 702.
        u32 first = 2 + static_cast<u32>(c.from * (top - 2));
        u32 end = c.to >= 1.0 ? last : 2 + static_cast<u32>(c.to * (top - 2));
        if (c.badInside) {
            // The bad mark goes on a free cluster, so no file loses data, and is written out so
            // that it is on the image too.
            u32 b = vol->vars->fat->GetNextFreeCluster(first);
            vol->vars->fat->SetNextCluster(b, FAT_BAD, 0);
            ASSERT_EQ(vol->WriteFat(0), KX_OK);
        }
        // Guards against a vacuous pass: the range must hold a fair amount of data before it is
        // vacated.
        ASSERT_GT(UsedIn(first, end), 20u);
        EXPECT_EQ(vol->Vacate(first, end), KX_OK);
        EXPECT_EQ(vol->vars->moveMap, nullptr);
        Close();
        Mount();
        EXPECT_EQ(UsedIn(first, end), 0u);
        // Counted after a fresh Mount, so from the image. A bad cluster inside the range keeps its
        // mark and does not stop the range from counting as vacated.
        EXPECT_EQ(vol->vars->CountBadClusts(first, end), c.badInside ? 1u : 0u);
        Close();
        EXPECT_EQ(FsckFindings(false), "");
        EXPECT_EQ(TreeDifference(), "");
    }
}

TEST_F(Moving, VacateWithoutRoomChangesNothing) {
    Make(12, 16002, 4);
    Fill(60, 120, 30000);
    Mount();
    u32 last = vol->vars->GetLastClust();
    // A range whose data outnumbers the free clusters outside it by one.
    const u32 freeAll = vol->vars->CountFreeClusts();
    // Clusters to be moved out minus free clusters outside the range. It is signed because it
    // starts negative while there is still room.
    auto excess = [&](u32 first) {
        return static_cast<long>(UsedIn(first, last)) - static_cast<long>(freeAll - vol->vars->CountFreeClusts(first, last));
    };
    u32 first = last;
    while (first > 2 && excess(first) < 1) --first;
    // Lowering first by one cluster raises the excess by at most one: a used cluster adds data to
    // move, a free one takes away a place outside. So the loop stops at exactly one cluster too
    // few, the tightest case that must be refused.
    ASSERT_EQ(excess(first), 1);
    std::vector<u8> before = Image();
    EXPECT_EQ(vol->Vacate(first, last), FAT_ERR_NO_FREE_CLUSTER);
    EXPECT_EQ(vol->Vacate(first, first - 1), FAT_ERR_BAD_CLUSTER) << "reversed range";
    Close();
    EXPECT_TRUE(Image() == before);
}

TEST_F(Moving, SwapFilesAreCutDownToWhatTheyKeep) {
    struct Case {
        const char* name;
        std::uint32_t sectors;
        int spc;
        const char* path;
        std::uint32_t size;
        // A cut swap file keeps 4096 bytes, so one cluster of 8 sectors or four clusters of 2.
        u32 keptClusters;  // 0: untouched
    };
    const Case cases[] = {
        {"WIN386.SWP, 4 KB clusters", 80262, 8, "WINDOWS/WIN386.SWP", 20000, 1},
        {"PAGEFILE.SYS, 1 KB clusters", 32067, 2, "PAGEFILE.SYS", 30000, 4},
        {"swap file that is small already", 32067, 2, "pagefile.sys", 3000, 0},
        {"an ordinary file", 32067, 2, "PAGEFILE.BIN", 30000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(16, c.sectors, c.spc);
        Fill(70, 20, 8000);
        HostFile(c.path, Bytes(c.size, 's'));
        // Copies the top-level part of the path, so for WINDOWS/WIN386.SWP the whole WINDOWS
        // directory goes in.
        CopyIn(fs::path(c.path).begin()->string());
        std::string on = "::/" + std::string(c.path);
        u32 before = static_cast<u32>(Chain(on).size());
        Mount();
        EXPECT_EQ(vol->TruncatePageFile(), KX_OK);
        EXPECT_EQ(vol->WriteFat(0), KX_OK);
        Close();
        EXPECT_EQ(FsckFindings(false), "");
        if (c.keptClusters) {
            EXPECT_EQ(Chain(on).size(), c.keptClusters);
            EXPECT_EQ(FileSize(on), 4096u);
            // The host tree is cut to match, otherwise TreeDifference would report the shortened
            // swap file.
            testsupport::write_file(tree / c.path, Bytes(4096, 's'));
        } else {
            EXPECT_EQ(Chain(on).size(), before);
        }
        EXPECT_EQ(TreeDifference(), "");
    }
}

// Adds the state a partition mover leaves behind: the tail's data copied inside the new size,
// while the FAT and directories still name the old clusters. Call CopyTail on a mounted volume,
// then Close and Mount again before the repair, since the copy goes straight to the image. From
// and To point into the two vectors, so they hold only until the next CopyTail.
class Truncated : public Moving {
protected:
    std::vector<_BLOCK_RUN> fromRuns, toRuns;

    // What the partition mover does before the repair: every used cluster
    // at or beyond `newSize` is copied into the lowest free clusters below
    // it (or into `into` when given), as two lists of runs.
    void CopyTail(u32 newSize, std::vector<u32> into = {}) {
        FAT_VARS* v = vol->vars;
        std::vector<u32> tail;
        for (u32 c = 2; c <= v->GetLastClust(); ++c) {
            u32 e = v->fat->GetNextCluster(c);
            // A cluster belongs to the tail as soon as its end passes newSize. With 4 sectors per
            // cluster and newSize 100, one starting at sector 98 ends at 102 and must be copied.
            if (e != 0 && !FatIsBad(e) && v->ClustToSect(c) + v->sectsPerClust > newSize) tail.push_back(c);
        }
        // Given clusters come first and serve the lowest tail clusters; whatever is still lacking
        // is filled up with the lowest free ones.
        for (u32 c = 2; into.size() < tail.size() && c <= v->GetLastClust(); ++c)
            if (v->fat->GetNextCluster(c) == 0 && v->ClustToSect(c) + v->sectsPerClust <= newSize &&
                std::find(into.begin(), into.end(), c) == into.end())
                into.push_back(c);
        ASSERT_GE(into.size(), tail.size());
        fromRuns.clear(), toRuns.clear();
        u32 spc = v->sectsPerClust;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            testsupport::write_bytes(img, (START + std::uint64_t{v->ClustToSect(into[i])}) * 512, ClusterOf(img, tail[i]));
            // Joins neighbouring clusters: sectors 100, 104 and 120 with 4 per cluster become runs
            // of 8 and 4 sectors. The two lists may break at different places, as the repair pairs
            // them cluster by cluster, not run by run.
            auto add = [spc](std::vector<_BLOCK_RUN>& runs, u32 sector) {
                if (!runs.empty() && runs.back().start + runs.back().count == sector)
                    runs.back().count += spc;
                else
                    runs.push_back({sector, spc, nullptr});
            };
            add(fromRuns, v->ClustToSect(tail[i]));
            add(toRuns, v->ClustToSect(into[i]));
        }
        // Linked only once both vectors are complete, because a push_back can move the elements
        // and leave next pointing at freed memory.
        for (auto* runs : {&fromRuns, &toRuns})
            for (std::size_t i = 0; i + 1 < runs->size(); ++i) (*runs)[i].next = &(*runs)[i + 1];
    }
    // Null when the tail held nothing; the repair then skips the pairing and goes on to cut down
    // the swap files.
    _BLOCK_RUN* From() { return fromRuns.empty() ? nullptr : fromRuns.data(); }
    _BLOCK_RUN* To() { return toRuns.empty() ? nullptr : toRuns.data(); }
};

TEST_F(Truncated, RepairFollowsTheCopiedTail) {
    struct Case {
        const char* name;
        int bits;
        std::uint32_t sectors;
        int spc;
        bool rootInTail;
    };
    const Case cases[] = {
        {"fat16", 16, 32067, 1, false},
        {"fat12", 12, 16002, 4, false},
        {"fat32 with the root directory in the tail", 32, 80262, 1, true},
    };
    std::uint32_t seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.bits, c.sectors, c.spc);
        Fill(++seed, 60, 20000);
        Mount();
        // The new end is the start of cluster last / 2, so that cluster and all above it form the
        // tail.
        u32 last = vol->vars->GetLastClust();
        // The used clusters are spread over the volume, the later batch and
        // a directory at its end, so the tail holds file heads, chain
        // middles and directory clusters.
        u32 newSize = vol->vars->ClustToSect(last / 2);
        {
            // Every third cluster from 2 on (on FAT32 the root's first
            // among them) goes to the free end of the volume.
            std::vector<std::pair<u32, u32>> spread;
            u32 to = last - 1;
            for (u32 s = 2; s <= last && spread.size() < 400; s += 3) {
                u32 e = vol->vars->fat->GetNextCluster(s);
                if (e == 0 || FatIsBad(e)) continue;
                while (vol->vars->fat->GetNextCluster(to) != 0) --to;
                // Stops ten clusters above the middle, so every destination chosen lies in the
                // part that is cut off.
                if (to <= last / 2 + 10) break;
                // The step down matters: the FAT still shows the chosen cluster as free, and
                // without it the next source would get the same destination.
                spread.push_back({s, to--});
            }
            delete vol->vars->moveMap;
            vol->vars->moveMap = new MOVE_MAP(last + 1);
            ASSERT_TRUE(vol->vars->moveMap->Valid());
            for (auto [s, d] : spread) vol->vars->moveMap->SetNextCluster(s, d);
            ASSERT_EQ(vol->ExecuteMap(), KX_OK);
            delete vol->vars->moveMap;
            vol->vars->moveMap = nullptr;
        }
        Close();
        Mount();
        if (c.rootInTail) {
            // Confirms that the spread really carried the FAT32 root into the tail, or the case
            // would not test what its name says.
            ASSERT_GE(vol->vars->ClustToSect(vol->vars->rootClust), newSize);
        }
        CopyTail(newSize);
        u32 copied = 0;
        for (const auto& run : fromRuns) copied += run.count / c.spc;
        ASSERT_GT(copied, 50u);
        Close();
        Mount();
        EXPECT_EQ(vol->RepairTruncation(newSize, From(), To()), KX_OK);
        EXPECT_EQ(vol->WriteFat(0), KX_OK);
        if (c.bits == 32) {
            // The repair changes the root cluster only in vars, so on FAT32 the boot sector has to
            // be written as well for the volume to find its root.
            EXPECT_EQ(vol->UpdateBoot(), KX_OK);
        }
        u32 firstCut = vol->vars->SectToClust(newSize);
        EXPECT_EQ(UsedIn(firstCut, vol->vars->GetLastClust()), 0u) << "nothing is left in the tail";
        Close();
        EXPECT_EQ(FsckFindings(false), "");
        EXPECT_EQ(TreeDifference(), "");
    }
}

TEST_F(Truncated, CopiesOnlyIntoFreeSpaceOrASwapFileTail) {
    Make(16, 32067, 1);
    Fill(90, 40, 12000);
    HostFile("PAGEFILE.SYS", Bytes(60000, 'p'));
    CopyIn("PAGEFILE.SYS");
    Mount();
    u32 last = vol->vars->GetLastClust();
    // One file moved to the end of the volume, so the tail holds data.
    std::vector<u32> moved = Chain("::/Later/Second batch file number 2.bin");
    delete vol->vars->moveMap;
    vol->vars->moveMap = new MOVE_MAP(last + 1);
    ASSERT_TRUE(vol->vars->moveMap->Valid());
    // The file is laid out backwards at the end of the volume: its first cluster goes to last - 1,
    // the next to last - 2, and so on.
    for (std::size_t i = 0; i < moved.size(); ++i) vol->vars->moveMap->SetNextCluster(moved[i], last - 1 - static_cast<u32>(i));
    ASSERT_EQ(vol->ExecuteMap(), KX_OK);
    delete vol->vars->moveMap;
    vol->vars->moveMap = nullptr;
    Close();
    SaveImage();
    const u32 newSize = partSectors / 2;
    std::vector<u32> page = Chain("::/PAGEFILE.SYS"), other = Chain("::/Later/Second batch file number 0.bin");
    // The first 8 clusters of 512 bytes are the 4096 the swap file keeps. Behind them there must
    // be enough clusters to take the whole moved file.
    ASSERT_GE(page.size(), 8u + moved.size());

    struct Case {
        const char* name;
        std::function<std::vector<u32>()> into;
        int result;
    };
    // The swap tail starts at index 8 and is accepted although its clusters are in use. The other
    // two fail on their first given cluster, one for being in use by an ordinary file and one for
    // ending past newSize.
    const Case cases[] = {
        {"into the swap file's tail", [&] { return std::vector<u32>(page.begin() + 8, page.begin() + 8 + moved.size()); }, KX_OK},
        {"onto another file", [&] { return std::vector<u32>{other[0]}; }, FAT_ERR_BAD_CLUSTER},
        {"beyond the new end", [&] { return std::vector<u32>{last - 100}; }, KX_ERR_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreImage();
        Mount();
        CopyTail(newSize, c.into());
        Close();
        // Taken after CopyTail, which has itself written to the image, so the comparison below
        // shows only what the repair wrote.
        std::vector<u8> copied = Image();
        Mount();
        EXPECT_EQ(vol->RepairTruncation(newSize, From(), To()), c.result);
        if (c.result == KX_OK) {
            EXPECT_EQ(vol->WriteFat(0), KX_OK);
            Close();
            EXPECT_EQ(FsckFindings(false), "");
            EXPECT_EQ(FileSize("::/PAGEFILE.SYS"), 4096u);
            testsupport::write_file(tree / "PAGEFILE.SYS", Bytes(4096, 'p'));
            EXPECT_EQ(TreeDifference(), "");
            // Puts the full-size file back in the host tree, because the next case starts again
            // from the saved image.
            testsupport::write_file(tree / "PAGEFILE.SYS", Bytes(60000, 'p'));
        } else {
            Close();
            EXPECT_TRUE(Image() == copied) << "refused before anything was written";
        }
    }

    // The whole repair: the file system and the partition end at a
    // cylinder boundary below the copied tail.
    const u32 fit = 16065 - START;
    RestoreImage();
    Mount();
    CopyTail(fit);
    Close();
    Mount();
    FAT_ENGINE_CALLS calls{[](u32, partition_info_tag*, u32* q, u32, u32) -> KXRESULT { return *q = 0, KX_OK; }, nullptr};
    FatSetEngineCalls(&calls);
    EXPECT_EQ(vol->FixTruncatedVolume(0, fit, From(), To()), KX_OK);
    FatSetEngineCalls(nullptr);
    Close();
    // The volume is now smaller, and the fixture's size must follow before the image is checked.
    partSectors = fit;
    EXPECT_EQ(FsckFindings(false), "");
    testsupport::write_file(tree / "PAGEFILE.SYS", Bytes(4096, 'p'));
    EXPECT_EQ(TreeDifference(), "");
}

TEST_F(Moving, HiddenSectorsFollowThePartition) {
    Make(16, 32067, 4, {"-h", "0"});
    // A copy of the boot sector is stored as a file, as boot loaders keep one in BOOTSECT.DOS. It
    // carries the same zero hidden-sector field as the real one.
    Bytes boot = testsupport::read_bytes(img, START * 512ull, 512);
    HostFile("BOOTSECT.DOS", boot);
    CopyIn("BOOTSECT.DOS");
    Mount();
    ASSERT_EQ(vol->vars->hiddenSects, 0u);
    EXPECT_EQ(vol->UpdateHiddenSects(), KX_OK);
    EXPECT_EQ(vol->vars->hiddenSects, START);
    Close();
    // The hidden-sector count is the 32-bit field at offset 28 of a FAT boot sector. It is read
    // from the image, since the value in vars alone would not show that it was written.
    EXPECT_EQ(kxGetLe32(testsupport::read_bytes(img, START * 512ull + 28, 4).data()), START);
    fs::path copy = tmp.path() / "bootsect.out";
    ASSERT_EQ(Mtools({"mcopy", "-n", "::/BOOTSECT.DOS", copy.string()}).status, 0);
    // The copy inside the file must be corrected too, or booting through it would use the old
    // partition start.
    EXPECT_EQ(kxGetLe32(testsupport::read_file(copy).data() + 28), START);
    EXPECT_EQ(FsckFindings(false), "");
}

}  // namespace
}  // namespace fatmove
