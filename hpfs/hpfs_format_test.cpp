// The format's layout rules and its result as our check sees it.
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs_fixture.h"

namespace hpfstest {
namespace {

// Formats partitions of chosen sizes and reads the raw image back to compare the superblock, spare
// block, bitmaps and boot sector with fixed expectations. The layout test is driven by a table of
// LayoutCase values and ends with the engine's own check, so the structures are judged both by
// position and as a consistent volume. The disks mostly have one-sector cylinders, which lets a
// partition end at any size.
class HpfsFormat : public HpfsDisk {};

// The lock is tested before the size, so the unlocked call never gets to the 399 sectors. The
// fixture's Format takes the lock, and then 399 rounds down to 396 and is refused.
TEST_F(HpfsFormat, RefusesAnUnlockedPartitionAndOneTooSmall) {
    MakeDisk(399, 1, 1);
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(FormatHpfsPartition(pi, "X", 0), HPFS_ERR_LOCK);
    EXPECT_EQ(Format(pi), HPFS_ERR_TOO_SMALL);
}

// `sectors` is the partition's size and `volume` the same rounded down to a multiple of four. The
// hotfix counts in the table equal volume / 400, capped at 100: 1000 give 2, 39996 give 99 and
// 131072 give 100.
struct LayoutCase {
    const char* name;
    std::uint32_t sectors;
    std::uint32_t volume;    // ulSectsOnVol
    std::uint32_t hotfixes;
    std::uint32_t dirband;
    std::vector<std::uint32_t> bitmaps;  // band bitmap sectors
    std::uint32_t list;                  // bitmap list
    std::uint32_t badList;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class FormatLayout : public HpfsDisk, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FormatLayout, PlacesTheSystemStructuresAndChecksClean) {
    const LayoutCase& c = GetParam();
    partition_info_tag* pi = Formatted(c.sectors, "HPFSVOL", 1, 1);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(Super(SB_SECTS), c.volume);
    // The boot sector keeps the partition's full size, 1003 where the superblock says 1000.
    EXPECT_EQ(kxGetLe32(Sector(0).data() + HB_HUGE_SECTS), c.sectors);
    EXPECT_EQ(Spare(SP_HOTFIX_COUNT), c.hotfixes);
    EXPECT_EQ(Super(SB_DIRBAND_SECTS), c.dirband);
    EXPECT_EQ(Super(SB_DIRBAND_LAST) - Super(SB_DIRBAND_FIRST) + 1, c.dirband);
    EXPECT_EQ(Super(SB_BITMAP_LIST), c.list);
    EXPECT_EQ(Super(SB_BAD_LIST), c.badList);
    Bytes list = Sector(Super(SB_BITMAP_LIST), 4);
    for (std::size_t k = 0; k < c.bitmaps.size(); ++k) EXPECT_EQ(kxGetLe32(list.data() + 4 * k), c.bitmaps[k]) << k;
    EXPECT_EQ(kxGetLe32(list.data() + 4 * c.bitmaps.size()), 0u);
    // One replacement sector from each bitmap byte in turn, taken in the
    // bitmap: a bad sector's neighbour is rarely its replacement too.
    Bytes hotfixes = Sector(Spare(SP_HOTFIX_MAP), 4), band0 = Sector(c.bitmaps[0], 4);
    for (std::uint32_t k = 0, last = 0; k < c.hotfixes; ++k) {
        // The replacement sectors follow the first `hotfixes` entries of the map: with two
        // hotfixes they are at bytes 8 and 12. Looking them up in `band0` relies on their lying in
        // the first 16384 sectors.
        const std::uint32_t s = kxGetLe32(hotfixes.data() + 4 * (c.hotfixes + k));
        EXPECT_GE(s, 24u) << k;
        if (k) {
            EXPECT_GT(s / 8, last / 8) << k;
        }
        EXPECT_EQ((band0[s / 8] >> (s % 8)) & 1, 0) << "free in the bitmap: " << s;
        last = s;
    }
    // Every slot of the new band is free, no slot beyond it.
    Bytes dirMap = Sector(Super(SB_DIRBAND_BITMAP), 4);
    std::uint32_t freeSlots = 0;
    // Counting over the whole bitmap also catches a stray bit past the band; 200 sectors must give
    // exactly 50.
    for (std::uint32_t s = 0; s < 16384; ++s) freeSlots += (dirMap[s / 8] >> (s % 8)) & 1;
    EXPECT_EQ(freeSlots, c.dirband / 4);
    EXPECT_EQ(Sector(17)[SP_FLAGS], SPF_FAST_FORMAT);
    hpfs_chkdsk_tag stats{};
    EXPECT_EQ(kxHpfsCheckDisk(pi, &stats), KX_OK);
    EXPECT_EQ(HpfsStats.identifiedSects, HpfsStats.totalSects);
    EXPECT_EQ(stats.dirs, 1u);
    EXPECT_EQ(stats.files, 0u);
}

// The sizes sit on the edges of the rules. At 16388 the second band is four sectors long, so its
// bitmap fills it from 16384; at 39996 that band is complete and its bitmap moves to the end,
// 32764, next to the third band's at 32768.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatLayout,
    ::testing::Values(LayoutCase{"Smallest", 400, 400, 1, 200, {24}, 20, 28},
                      LayoutCase{"OddSize", 1003, 1000, 2, 200, {24}, 20, 28},
                      LayoutCase{"OneFullBand", 16384, 16384, 40, 200, {24}, 20, 28},
                      LayoutCase{"SecondBandAtItsStart", 16388, 16388, 40, 200, {24, 16384}, 20, 28},
                      LayoutCase{"HotfixesBelowTheLimit", 39999, 39996, 99, 380, {24, 32764, 32768}, 20, 28},
                      LayoutCase{"HotfixesAtTheLimit", 40000, 40000, 100, 380, {24, 32764, 32768}, 20, 28},
                      LayoutCase{"SixtyFourMegabytes", 131072, 131072, 100, 1280,
                                 {24, 32764, 32768, 65532, 65536, 98300, 98304, 131068}, 20, 28}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(HpfsFormat, LabelAndSerialReachTheBootSectorAndTheRecord) {
    // 63 + 32067 sectors are two whole cylinders of 16065, as the default geometry needs.
    partition_info_tag* pi = Formatted(2 * 16065 - 63, "Data1");
    ASSERT_NE(pi, nullptr);
    Bytes boot = Sector(0);
    // The boot sector holds the label in upper case, padded with blanks to 11 characters; the
    // partition record has it without the padding.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(boot.data() + HB_LABEL), 11), "DATA1      ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(boot.data() + HB_FS_NAME), 8), "HPFS    ");
    EXPECT_EQ(kxGetLe16(boot.data() + 510), 0xAA55);
    EXPECT_NE(kxGetLe32(boot.data() + HB_SERIAL), 0u);
    EXPECT_EQ(pi->serialNumber, kxGetLe32(boot.data() + HB_SERIAL));
    EXPECT_STREQ(pi->label, "DATA1");
}

}  // namespace
}  // namespace hpfstest
