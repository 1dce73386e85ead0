// The extent mover on a converted volume: a forbidden zone over the top of
// the volume is emptied of FNODEs, ALSECs and file data, every file reads
// back the same, and the check is clean afterwards.
#include "hpfs/hpfs_convert.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_read.h"
#include "hpfs_fat_fixture.h"

#include <cstdio>

namespace hpfstest {
namespace {

class HpfsMover : public FatVolume {
protected:
    partition_info_tag* pi = nullptr;
    fs::path src;
    // A converted FAT volume: BIG.BIN reaches past three fifths of it, the
    // free space below lies in small holes, and the FNODEs are at the top.
    void Build() {
        MakeFat16(3, 4);
        src = tmp.path() / "src";
        const fs::path small = tmp.path() / "small";
        fs::create_directories(small);
        fs::create_directories(src / "SUB");
        fs::create_directories(src / "HOLES");
        const int holes = static_cast<int>(partSectors * 3 / 10 / 12);
        std::vector<std::string> del = {"mdel"};
        for (int i = 0; i < holes; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "S%04d.BIN", i);
            const auto bytes = Pattern(6000, 1000 + i);
            testsupport::write_file(small / name, bytes);
            if (i % 2) testsupport::write_file(src / "HOLES" / name, bytes);
            else del.push_back(std::string("::/HOLES/") + name);
        }
        // The root holds only 512 entries.
        Mtools({"mmd", "::/HOLES"});
        McopyTree(small, "::/HOLES/");
        for (int i = 0; i < 10; ++i) testsupport::write_file(src / "SUB" / ("G" + std::to_string(i)), Pattern(3000 + i, 50 + i));
        testsupport::write_file(src / "BIG.BIN", Pattern(std::size_t{partSectors} * 512 * 7 / 20, 99));
        Mtools({"mcopy", (src / "BIG.BIN").string(), "::/BIG.BIN"});
        Mtools({"mcopy", "-s", (src / "SUB").string(), "::/"});
        Mtools(del);
        pi = Open();
        ASSERT_NE(pi, nullptr);
        convert_info_tag info{FS_HPFS, 0};
        u32 needed = 0;
        ASSERT_EQ(kxConvertFatToHpfs(pi, &needed, &info), KX_OK);
    }
    void TearDown() override {
        ClearForbiddenZones();
        gulNewSectsOnVol = 0;
        FatVolume::TearDown();
    }
};

TEST_F(HpfsMover, EmptiesAZoneAndKeepsEveryFile) {
    Build();
    if (HasFatalFailure()) return;
    std::vector<HPFS_ENTRY_INFO> before;
    ASSERT_EQ(HpfsListTree(pi, &before), KX_OK);
    const std::uint32_t n = Super(SB_SECTS), edge = (n * 3 / 5) & ~3u;
    std::vector<std::uint32_t> movedFnodes;
    bool bigInZone = false;
    for (const auto& e : before) {
        if (e.fnode >= edge) movedFnodes.push_back(e.fnode);
        std::vector<std::pair<u32, u32>> runs;
        ASSERT_EQ(HpfsFileRuns(pi, e.fnode, &runs), KX_OK);
        if (e.path == "BIG.BIN")
            for (auto [first, count] : runs) bigInZone |= first + count > edge;
    }
    ASSERT_FALSE(movedFnodes.empty()) << "the FNODEs must start out in the zone";
    ASSERT_TRUE(bigInZone) << "BIG.BIN must reach into the zone";
    ClearForbiddenZones();
    AddToForbiddenZones(edge, n - edge);
    gulNewSectsOnVol = edge;
    MoverTableReset();
    ASSERT_EQ(HpfsClearRegion(pi), KX_OK);
    // No file's data and no FNODE is left in the zone.
    std::vector<HPFS_ENTRY_INFO> after;
    ASSERT_EQ(HpfsListTree(pi, &after), KX_OK);
    for (const auto& e : after) {
        EXPECT_LT(e.fnode, edge) << e.path;
        std::vector<std::pair<u32, u32>> runs;
        ASSERT_EQ(HpfsFileRuns(pi, e.fnode, &runs), KX_OK);
        if (e.dir) continue;
        for (auto [first, count] : runs) EXPECT_LE(first + count, edge) << e.path;
    }
    // An old FNODE place no longer reads as an FNODE.
    for (std::uint32_t s : movedFnodes) EXPECT_NE(kxGetLe32(Sector(s).data()), FNODE_SIGNATURE) << s;
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    ExpectSameTree(pi, src);
    // BIG.BIN came out of the zone in pieces: its tree now has an ALSEC level.
    for (const auto& e : after) {
        if (e.path != "BIG.BIN") continue;
        EXPECT_EQ(Sector(e.fnode)[FN_ALBLK + AB_FLAGS] & ABF_NODES, ABF_NODES);
    }
}

TEST_F(HpfsMover, RunningOutOfRoomLeavesAVolumeThatChecksClean) {
    Build();
    if (HasFatalFailure()) return;
    const std::uint32_t n = Super(SB_SECTS), edge = (n / 5) & ~3u;
    ClearForbiddenZones();
    AddToForbiddenZones(edge, n - edge);
    gulNewSectsOnVol = edge;
    MoverTableReset();
    EXPECT_EQ(HpfsClearRegion(pi), HPFS_ERR_NO_ROOM);
    ClearForbiddenZones();
    gulNewSectsOnVol = 0;
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    ExpectSameTree(pi, src);
}

}  // namespace
}  // namespace hpfstest
