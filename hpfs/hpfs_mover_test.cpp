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


// Where a file's attributes lie outside its FNODE: the list itself, else the
// first value kept outside; as a run or, with `alsec`, an ALSEC.
struct AttributeRef {
    std::uint32_t sector = 0, sectors = 0;
    bool alsec = false;
};
AttributeRef Attributes(const Bytes& f) {
    const std::uint32_t outLen = kxGetLe32(f.data() + FN_EA_OUT_LEN);
    if (outLen) return {kxGetLe32(f.data() + FN_EA_SECT), (outLen + 511) / 512, f[FN_EA_ALSEC] != 0};
    const std::uint32_t aclIn = kxGetLe16(f.data() + FN_ACL_IN_LEN), eaIn = kxGetLe16(f.data() + FN_EA_IN_LEN);
    for (std::uint32_t p = FN_INSIDE + aclIn; p + 4 <= FN_INSIDE + aclIn + eaIn && p + 4 <= f.size();) {
        const std::uint32_t nameLen = f[p + 1], valueLen = kxGetLe16(f.data() + p + 2);
        if (f[p] & EAF_OUTSIDE) {
            const std::uint8_t* ref = f.data() + p + 4 + nameLen + 1;
            return {kxGetLe32(ref + 4), (kxGetLe32(ref) + 511) / 512, (f[p] & EAF_ALSEC) != 0};
        }
        p += nameLen + valueLen + 5;
    }
    return {};
}

// An attribute run that reaches into a zone while every free run is shorter
// than it becomes, where it lies, the one leaf of an ALSEC; the walk moves
// the leaf out piece by piece. The attributes read back the same, nothing
// of them is left in the zone, and our check and Linux's strict mount find
// the volume clean.
TEST_F(HpfsMover, AnAttributeRunHalfInAZoneMovesInPiecesThroughAnAlsec) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    MakeFat16(3, 4);
    fattest::EaSpec eas;
    eas.clustBytes = 2048;
    eas.alloc = 4;
    eas.sets.push_back(fattest::EaAttr(0x80, "BIG.VALUE", Pattern(6000, 7)));
    testsupport::write_file(tmp.path() / "eafile.bin", fattest::EaFile(eas));
    Mtools({"mcopy", (tmp.path() / "eafile.bin").string(), "::/EADATA.SF"});
    testsupport::write_file(tmp.path() / "WITHEA.TXT", Pattern(3000, 8));
    Mtools({"mcopy", (tmp.path() / "WITHEA.TXT").string(), "::/WITHEA.TXT"});
    const long ea = RootEntry("EADATA  SF ");
    ASSERT_GE(ea, 0);
    PatchRoot(ea, 0, Bytes{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'});
    PatchRoot(ea, 11, Bytes{0x27});
    PatchRoot(RootEntry("WITHEA  TXT"), 20, Bytes{1, 0});
    pi = Open();
    ASSERT_NE(pi, nullptr);
    convert_info_tag info{FS_HPFS, 0};
    u32 needed = 0;
    ASSERT_EQ(kxConvertFatToHpfs(pi, &needed, &info), KX_OK);
    std::vector<HPFS_ENTRY_INFO> tree;
    ASSERT_EQ(HpfsListTree(pi, &tree), KX_OK);
    std::uint32_t fnode = 0;
    for (const auto& e : tree)
        if (e.path == "WITHEA.TXT") fnode = e.fnode;
    ASSERT_NE(fnode, 0u);
    std::vector<HPFS_EA> before;
    ASSERT_EQ(HpfsReadEas(pi, fnode, &before), KX_OK);
    const AttributeRef run = Attributes(Sector(fnode));
    ASSERT_GE(run.sectors, 4u) << "the attributes must lie in a run outside the FNODE";
    ASSERT_FALSE(run.alsec);

    // Every fourth free sector taken: no free run is as long as the run.
    const std::vector<std::uint32_t> bitmaps = BandBitmaps();
    const std::uint32_t n = Super(SB_SECTS);
    std::vector<std::uint32_t> taken;
    for (std::uint32_t k = 0; k < bitmaps.size(); ++k) {
        Bytes bits = Sector(bitmaps[k], 4);
        for (std::uint32_t i = 0; i < HPFS_BAND_SECTORS && k * HPFS_BAND_SECTORS + i < n; i += 4)
            if (bits[i / 8] >> (i % 8) & 1) {
                bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] & ~(1u << (i % 8)));
                taken.push_back(k * HPFS_BAND_SECTORS + i);
            }
        Patch(bitmaps[k], 0, bits);
    }
    const std::uint32_t zone = run.sector + run.sectors / 2, zoneEnd = run.sector + run.sectors;
    ClearForbiddenZones();
    AddToForbiddenZones(zone, zoneEnd - zone);
    MoverTableReset();
    ASSERT_EQ(HpfsClearRegion(pi), KX_OK);
    ClearForbiddenZones();
    for (std::uint32_t s : taken) {
        const std::uint32_t k = s / HPFS_BAND_SECTORS, i = s % HPFS_BAND_SECTORS;
        Bytes bit = Sector(bitmaps[k] + i / 4096);
        bit[(i % 4096) / 8] = static_cast<std::uint8_t>(bit[(i % 4096) / 8] | 1u << (i % 8));
        Patch(bitmaps[k] + i / 4096, 0, bit);
    }

    const AttributeRef now = Attributes(Sector(fnode));
    ASSERT_TRUE(now.alsec) << "the run is the leaf of an ALSEC now";
    const Bytes alsec = Sector(now.sector);
    EXPECT_EQ(kxGetLe32(alsec.data() + AS_SIG), ALSEC_SIGNATURE);
    const std::uint8_t* hdr = alsec.data() + AS_ALBLK;
    EXPECT_EQ(hdr[AB_FLAGS] & ABF_NODES, 0);
    EXPECT_GT(hdr[AB_USED], 1) << "moved in pieces";
    std::uint32_t sum = 0;
    for (std::uint32_t l = 0; l < hdr[AB_USED]; ++l) {
        const std::uint8_t* leaf = hdr + AB_BYTES + l * LEAF_BYTES;
        const std::uint32_t logical = kxGetLe32(leaf), length = kxGetLe32(leaf + 4), disk = kxGetLe32(leaf + 8);
        EXPECT_EQ(logical, sum);
        EXPECT_TRUE(disk + length <= zone || disk >= zoneEnd) << disk << "+" << length;
        sum += length;
    }
    EXPECT_EQ(sum, run.sectors);
    std::vector<HPFS_EA> after;
    ASSERT_EQ(HpfsReadEas(pi, fnode, &after), KX_OK);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].value, before[i].value) << after[i].name;
    }
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(HpfsStats.identifiedSects, HpfsStats.totalSects);
    Close();
    testsupport::UmlResult r = testsupport::run_uml(
        {{img, false}}, "M=$WORK/mnt; mkdir -p $M\nmount -t hpfs -o ro,check=strict /dev/ubda1 $M && cat $M/WITHEA.TXT > /dev/null && echo READ\numount $M\n",
        tmp.path() / "uml");
    EXPECT_TRUE(r.finished) << r.problem;
    EXPECT_NE(r.output.find("READ"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
}

}  // namespace
}  // namespace hpfstest
