// The in-memory bitmap, the sector assignment over it, the checksum and
// the time conversion: no disk is involved.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_time.h"
#include "hpfs/hpfs_vars.h"

namespace {

class Bitmap : public ::testing::Test {
protected:
    // A loaded-looking volume of n sectors, all free.
    void Volume(u32 n) {
        kxFreeHpfsParms();
        SuperPut(SB_SECTS, n);
        ASSERT_EQ(HpfsAllocVarsBuffers(HpfsBands(n)), KX_OK);
        FreeBits(0, n);
        HpfsAssignInit(n);
    }
    void TearDown() override { kxFreeHpfsParms(); }
};

// Ranges that start and end inside bytes, span 32-bit words and cross a
// band, against a plain vector of flags.
TEST_F(Bitmap, RangesAgreeWithAPlainModel) {
    const u32 n = 40000;
    Volume(n);
    std::vector<bool> freeModel(n, true);
    struct Range {
        u32 first, count;
        bool free;
    } ranges[] = {{3, 5, false}, {7, 1, false}, {9, 40, false}, {16380, 9, false}, {16383, 2, true},
                  {100, 1000, false}, {101, 3, true}, {640, 64, true}, {32760, 20, false}, {39990, 10, false}};
    for (const Range& r : ranges) {
        if (r.free)
            FreeBits(r.first, r.count);
        else
            AllocBits(r.first, r.count);
        for (u32 s = r.first; s < r.first + r.count; ++s) freeModel[s] = r.free;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const u32 first = rng() % n, count = 1 + rng() % std::min<u32>(2000, n - first);
        u32 want = 0;
        bool anyFree = false;
        for (u32 s = first; s < first + count; ++s) want += freeModel[s], anyFree |= freeModel[s];
        EXPECT_EQ(CountAvailable(first, count), want) << first << "+" << count;
        EXPECT_EQ(CheckAlloc(first, count), anyFree ? HPFS_ERR_NOT_ALLOCATED : KX_OK) << first << "+" << count;
    }
    EXPECT_EQ(CheckAlloc(5, 0), HPFS_ERR_ZERO_COUNT);
    EXPECT_EQ(CheckAlloc(n - 2, 3), HPFS_ERR_NOT_ALLOCATED);
    // Past the volume the last band is in use.
    EXPECT_FALSE(SectorIsFree(n));
    EXPECT_EQ(HpfsVars.bandDirty[0], 1);
    EXPECT_EQ(HpfsVars.bandDirty[1], 1);
}

TEST_F(Bitmap, BandsAndTheirSizes) {
    EXPECT_EQ(HpfsBands(16384), 1u);
    EXPECT_EQ(HpfsBands(16385), 2u);
    EXPECT_EQ(HpfsListSectors(8388608), 4u);
    EXPECT_EQ(HpfsListSectors(8388609), 8u);
    EXPECT_EQ(HpfsHotfixCount(39999), 99u);
    EXPECT_EQ(HpfsHotfixCount(40000), 100u);
    EXPECT_EQ(HpfsDirBandSize(20479), 200u);
    EXPECT_EQ(HpfsDirBandSize(20480), 200u);
    EXPECT_EQ(HpfsDirBandSize(1638400), 16000u);
    EXPECT_EQ(HpfsDirBandSize(1638401), 16000u);
}

TEST_F(Bitmap, AssignmentFollowsItsCursorsAlignmentAndRetry) {
    Volume(65536);
    AllocBits(0, 20);
    u32 a = 0, b = 0;
    // Aligned and marked: the next call takes the following four.
    ASSERT_EQ(HpfsAssignSect(&a, 4, HA_UP_ALIGNED), KX_OK);
    ASSERT_EQ(HpfsAssignSect(&b, 4, HA_UP_ALIGNED), KX_OK);
    EXPECT_EQ(a % 4, 0u);
    EXPECT_EQ(a, 20u);
    EXPECT_EQ(b, 24u);
    // A top hint at the last four sectors of band 1 finds them.
    u32 c = 0;
    ASSERT_EQ(GetBestRun(32764, &c, 4, HA_DOWN_ALIGNED), KX_OK);
    EXPECT_EQ(c, 32764u);
    // Downward with alignment for one to four sectors.
    for (u32 count = 1; count <= 4; ++count) {
        u32 d = 0;
        HpfsAssignSuggest(40001, HA_DOWN);
        ASSERT_EQ(HpfsAssignSect(&d, count, HA_DOWN | HA_CONTIGUOUS | HA_ALIGN4 | HA_MARK), KX_OK) << count;
        EXPECT_EQ(d % 4, 0u) << count;
        EXPECT_LE(d + count - 1, 40007u) << count;  // the cursor's whole byte
    }
    // Nothing above the bottom cursor: the search starts once more from 0.
    AllocBits(1000, 65536 - 1000);
    gAssign.curLow = 2000;
    u32 e = 0;
    ASSERT_EQ(HpfsAssignSect(&e, 8, HA_UP_ALIGNED), KX_OK);
    EXPECT_LT(e, 1000u);
    EXPECT_EQ(e % 4, 0u);
    // And then, with nothing left, it fails.
    AllocBits(0, 1000);
    EXPECT_EQ(HpfsAssignSect(&e, 1, HA_ONE_MARKED), HPFS_ERR_NO_ROOM);
    EXPECT_EQ(GetBestRun(20, &e, 4, HA_UP_HINTED), HPFS_ERR_NO_SECTOR);
}

// The band's slots go out one after another, but only the free ones.
TEST_F(Bitmap, DirblksComeFromFreeSlotsOfTheBand) {
    Volume(65536);
    SuperPut(SB_DIRBAND_FIRST, 1000);
    SuperPut(SB_DIRBAND_LAST, 1000 + 40 - 1);
    SuperPut(SB_DIRBAND_SECTS, 40);
    AllocBits(1000, 40);
    HpfsVars.dirBitmap[0] = 0xFF & ~0x02;  // slot 1 taken
    HpfsVars.dirBitmap[1] = 0x03;          // slots 8 and 9 free
    std::vector<u32> got;
    for (int i = 0; i < 11; ++i) {
        u32 s = 0;
        ASSERT_EQ(HpfsAssignDirblk(&s), KX_OK);
        got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<u32>{1000, 1008, 1012, 1016, 1020, 1024, 1028, 1032, 1036, got[9], got[10]}));
    // Past the band: aligned runs of four elsewhere.
    EXPECT_FALSE(InDirBand(got[9]));
    EXPECT_EQ(got[9] % 4, 0u);
    EXPECT_EQ(got[10], got[9] + 4);
}

TEST(HpfsChecksum, RotatesBySevenAfterEachByte) {
    u8 data[4] = {1, 0, 0, 0};
    u32 sum = 0;
    HpfsComputeChksum(&sum, data, 1);
    EXPECT_EQ(sum, 1u << 7);
    HpfsComputeChksum(&sum, data, 4);
    EXPECT_EQ(sum, 1u << 28);
    u8 ff[2] = {0xFF, 0xFF};
    HpfsComputeChksum(&sum, ff, 2);
    EXPECT_EQ(sum, ((0xFFu << 7) + 0xFF) << 7);
}

TEST(HpfsTime, DosDatesAsSecondsSince1970) {
    struct Case {
        u16 date, time;
        u32 secs;
    } cases[] = {
        {(0 << 9) | (1 << 5) | 1, 0, 315532800},               // 1980-01-01
        {(20 << 9) | (3 << 5) | 1, 0, 951868800},              // 2000-03-01, a leap year
        {(20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, 951868800 - 2},
        {(40 << 9) | (6 << 5) | 15, (12 << 11), 1592222400},   // 2020-06-15 12:00
        {(121 << 9) | (3 << 5) | 1, 0, 4139078400},            // 2101-03-01: 2100 had no 29 February
    };
    for (const Case& c : cases) EXPECT_EQ(DateToSecs(c.date, c.time), c.secs) << c.date;
    EXPECT_EQ(ConvertNum("123abc"), 123u);
    EXPECT_EQ(ConvertNum("x1"), 0u);
    EXPECT_EQ(ConvertNum(""), 0u);
}

}  // namespace
