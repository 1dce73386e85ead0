// The resize of formatted volumes: the new size in the volume, its boot
// sector and its partition entry, the bitmaps and hot fixes the size asks
// for, and a clean check afterwards.
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_resize.h"
#include "hpfs_fixture.h"

namespace hpfstest {
namespace {

struct ResizeCase {
    const char* name;
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t hotfixes;
    std::vector<std::uint32_t> bitmaps;  // empty: not compared
    std::uint32_t heads = 1, spt = 1;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class HpfsResize : public HpfsDisk, public ::testing::WithParamInterface<ResizeCase> {
protected:
    partition_info_tag* Volume(std::uint32_t from, std::uint32_t spare, std::uint32_t h = 1, std::uint32_t s = 1) {
        spareSectors = spare;
        return Formatted(from, "RESIZE", h, s);
    }
    KXRESULT Resize(partition_info_tag* pi, std::uint32_t to, std::uint32_t* changed) {
        Lock(pi);
        KXRESULT r = kxResizeHpfs(pi, to, 0, changed);
        Unlock();
        return r;
    }
    // Formatted whole, then opened again with writes that fail.
    partition_info_tag* FaultyVolume(std::uint32_t from, std::uint32_t spare, const std::string& faults) {
        if (!Volume(from, spare)) return nullptr;
        Close();
        std::ofstream(machineDir / "machine.ini", std::ios::app) << "\n[faults]\n" << faults << "\n";
        return Reopen();
    }
    partition_info_tag* WithoutFaults() {
        Close();
        const fs::path ini = machineDir / "machine.ini";
        const auto text = testsupport::read_file(ini);
        const std::string s(text.begin(), text.end());
        const std::string kept = s.substr(0, s.find("\n[faults]"));
        testsupport::write_file(ini, {kept.begin(), kept.end()});
        return Reopen();
    }
    static std::string WriteFault(std::uint32_t rel) {
        return "disk1.write." + std::to_string(PART_START + rel) + " = 29";
    }
};

TEST_P(HpfsResize, ChangesTheVolumeAndItsPartitionAndChecksClean) {
    const ResizeCase& c = GetParam();
    partition_info_tag* pi = Volume(c.from, c.to > c.from ? c.to - c.from : 0, c.heads, c.spt);
    ASSERT_NE(pi, nullptr);
    std::uint32_t changed = 0;
    win32::OutputDebugStringCapture(true);
    ASSERT_EQ(Resize(pi, c.to, &changed), KX_OK) << win32::OutputDebugStringCapture(true);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(Super(SB_SECTS), c.to & ~3u);
    EXPECT_EQ(kxGetLe32(Sector(0).data() + HB_HUGE_SECTS), c.to);
    EXPECT_EQ(kxGetLe16(Sector(0).data() + 510), 0xAA55);
    EXPECT_EQ(EntrySectors(), c.to);
    EXPECT_EQ(EntryType(), 0x07);
    EXPECT_EQ(pi->sectorCount, c.to);
    EXPECT_EQ(Spare(SP_HOTFIX_COUNT), c.hotfixes);
    if (!c.bitmaps.empty()) {
        EXPECT_EQ(BandBitmaps(), c.bitmaps);
    }
    // Nothing of the volume reaches past its new end.
    for (std::uint32_t b : BandBitmaps()) EXPECT_LE(b + 4, c.to & ~3u);
    EXPECT_LE(Super(SB_DIRBAND_LAST) + 1, c.to & ~3u);
    EXPECT_LE(Super(SB_ROOT_FNODE) + 1, c.to & ~3u);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(HpfsStats.identifiedSects, HpfsStats.totalSects);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HpfsResize,
    ::testing::Values(
        // A grow of a few sectors, the last in a partial group of four.
        ResizeCase{"GrowByFive", 20000, 20005, 50, {24, 20000 & ~3u}},
        ResizeCase{"GrowBySeven", 20000, 20007, 50, {}},
        ResizeCase{"GrowByFour", 20000, 20004, 50, {}},
        ResizeCase{"HotfixesReachTheirLimit", 39999, 40000, 100, {}},
        // From two bands the old last one moves to its band's end.
        ResizeCase{"GrowFromEvenBands", 16388, 40000, 100, {24, 32764, 32768}},
        // From three bands the new odd last band sits at the new end.
        // The marker takes the new last sector until the end: the last bitmap
        // lies just below it.
        ResizeCase{"GrowFromOddBands", 40000, 60000, 100, {24, 32764, 32768, 59992}},
        ResizeCase{"GrowManyBands", 2 * 16065 - 63, 20 * 16065 - 63, 100, {}, 255, 63},
        ResizeCase{"ShrinkToAnOddLastBand", 131072, 30000, 75, {24, 29996}},
        ResizeCase{"ShrinkPastTheDirectoryBand", 131072, 40001, 100, {24, 32764, 32768}},
        ResizeCase{"ShrinkWithinOneBand", 16384, 9000, 22, {24}}),
    [](const auto& p) { return std::string(p.param.name); });

class HpfsShrink : public HpfsResize {};
class HpfsGrow : public HpfsResize {};

// The boot sector cannot lose its signature: nothing of the volume changed
// yet, so the entry and its type are put back and the marker written past
// the old end goes again.
TEST_F(HpfsGrow, AFailureBeforeTheStructuresChangePutsThePartitionBack) {
    partition_info_tag* pi = FaultyVolume(20000, 30000, WriteFault(0));
    ASSERT_NE(pi, nullptr);
    const Bytes boot = Sector(0);
    // Locked by its flag: the lock's own rewrite of the boot sector would
    // meet the fault first.
    pi->flags |= PI_LOCKED;
    std::uint32_t changed = 0;
    EXPECT_EQ(kxResizeHpfs(pi, 40001, 0, &changed), KX_ERR_WRITE_FAULT);
    pi->flags &= ~PI_LOCKED;
    pi = WithoutFaults();
    EXPECT_EQ(EntrySectors(), 20000u);
    EXPECT_EQ(EntryType(), 0x07);
    EXPECT_EQ(Sector(0), boot);
    EXPECT_EQ(Sector(40000), Bytes(512, 0)) << "the marker";
    EXPECT_EQ(Super(SB_SECTS), 20000u);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
}

// A sector in use past the new end that belongs to nothing the walk knows
// stops the shrink before the volume or its entry changes.
TEST_F(HpfsShrink, AUsedSectorLeftInTheCutRegionFailsAndChangesNoSize) {
    partition_info_tag* pi = Volume(131072, 0);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t stray = 120000;
    const std::uint32_t bitmap = BandBitmaps()[stray / 16384];
    Bytes bits = Sector(bitmap, 4);
    bits[(stray % 16384) / 8] &= static_cast<std::uint8_t>(~(1u << (stray % 8)));
    Patch(bitmap, 0, bits);
    std::uint32_t changed = 0;
    EXPECT_EQ(Resize(pi, 60000, &changed), HPFS_ERR_SHRINK);
    EXPECT_EQ(Super(SB_SECTS), 131072u);
    EXPECT_EQ(EntrySectors(), 131072u);
    EXPECT_EQ(pi->sectorCount, 131072u);
}

// A write that fails on the way: the shrink stops with the error and the
// volume on the disk is whole at its old size.
TEST_F(HpfsShrink, AWriteThatFailsLeavesAWholeVolume) {
    partition_info_tag* pi = FaultyVolume(131072, 0, WriteFault(HPFS_SUPER_SECTOR));
    ASSERT_NE(pi, nullptr);
    std::uint32_t changed = 0;
    EXPECT_NE(Resize(pi, 40001, &changed), KX_OK);
    pi = WithoutFaults();
    EXPECT_EQ(Super(SB_SECTS), 131072u);
    EXPECT_EQ(EntrySectors(), 131072u);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
}

// Replaced sectors in use would be lost with a new hot-fix map: a grow and
// a shrink that change the map's size are refused, the disk as it was.
TEST_F(HpfsResize, HotFixesInUseKeepTheSizeWhenTheMapWouldChange) {
    partition_info_tag* pi = Volume(30000, 20000);
    ASSERT_NE(pi, nullptr);
    Patch(17, SP_HOTFIX_USED, U32(1));
    const Bytes before = Sector(0, 40), mbr = testsupport::read_bytes(img, 0, 512);
    for (std::uint32_t to : {40001u, 20000u}) {
        std::uint32_t changed = 0;
        EXPECT_EQ(Resize(pi, to, &changed), HPFS_ERR_HOTFIXES) << to;
        EXPECT_EQ(changed, 0u) << to;
        EXPECT_EQ(Sector(0, 40), before) << to;
        EXPECT_EQ(testsupport::read_bytes(img, 0, 512), mbr) << to;
    }
}

TEST_F(HpfsShrink, TheSameSizeChangesNothing) {
    partition_info_tag* pi = Volume(20000, 0);
    ASSERT_NE(pi, nullptr);
    Bytes before = Sector(0, 40);
    std::uint32_t changed = 0;
    EXPECT_EQ(Resize(pi, 20000, &changed), KX_OK);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(Sector(0, 40), before);
}

}  // namespace
}  // namespace hpfstest
