// The model's arithmetic: estimates for planned file systems, megabyte
// rounding and shares, cluster-size recommendations, CHS of table entries.
#include <gtest/gtest.h>

#include "engine/vmodel.h"
#include "vmodel/commands.h"
#include "vmodel/estimates.h"
#include "vmodel/vlimits.h"

namespace {

TEST(Estimates, HpfsBandsAndExt2Groups) {
    // One sector past 16384 begins another band and costs four sectors more. The second argument
    // is added on top: 24 + 5 = 29.
    EXPECT_EQ(HpfsBandOverheadSects(16384, 0), 24u);
    EXPECT_EQ(HpfsBandOverheadSects(16385, 0), 28u);
    EXPECT_EQ(HpfsBandOverheadSects(16384, 5), 29u);
    // One group of 8192 1 KB blocks with a 40-block remainder below its
    // overhead + 50: the remainder is cut off and counted as used.
    const u32 whole = ext2CalcGroupLayout(8192 * 2, 0, 0);
    const u32 cut = ext2CalcGroupLayout((8192 + 40) * 2, 0, 0);
    // The failure value would wrap around in the sum below, so it is ruled out first. Sizes are in
    // 512-byte sectors, which is why the 40 blocks of 1 KB count as 80.
    ASSERT_NE(whole, 0xFFFFFFFFu);
    EXPECT_EQ(cut, whole + 40 * 2);
    // A single group smaller than its own overhead cannot hold ext2.
    EXPECT_EQ(ext2CalcGroupLayout(20, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ext2CalcGroupLayout(0, 0, 0), 0xFFFFFFFFu);
}

TEST(Estimates, NtfsFormat) {
    EXPECT_EQ(ntfsDefaultSPC(0xFFFFF), 1u);
    EXPECT_EQ(ntfsDefaultSPC(0x100000), 2u);
    EXPECT_EQ(ntfsDefaultSPC(0x3FFFFF), 4u);
    EXPECT_EQ(ntfsDefaultSPC(0x400000), 8u);
    // The log file is one percent of the volume, rounded down to 4096 bytes and kept between 1 and
    // 4 MB. 50 MB would give 512 KB and is raised to 1 MB; 200 MB gives 2 MB; 5 GB is cut to 4 MB.
    EXPECT_EQ(ntfsLogFileSize(50u << 20), 1u << 20);
    EXPECT_EQ(ntfsLogFileSize(200u << 20), (200u << 20) / 100 / 4096 * 4096);
    EXPECT_EQ(ntfsLogFileSize(419470400ull), 4u << 20);
    EXPECT_EQ(ntfsLogFileSize(5ull << 30), 4u << 20);
    // The log file dominates a small volume; files add three sectors each.
    EXPECT_EQ(ntfsEstimateFormatSects(100000, 0, 10) - ntfsEstimateFormatSects(100000, 0, 0), 30u);
    EXPECT_GT(ntfsEstimateFormatSects(100000, 0, 0), (1u << 20) / 512);
    // A 1 MB log file alone needs 2048 sectors, so here the estimate is held to the size of the
    // volume.
    EXPECT_LE(ntfsEstimateFormatSects(1000, 0, 0), 1000u);
}

TEST(Sizes, MegabytesAndShares) {
    EXPECT_EQ(SectorsToMB(2048), 1.0);
    EXPECT_EQ(SectorsToMB(3000), 1.5);
    EXPECT_EQ(RoundMB(7.849), 7.8);
    struct Case {
        u32 a, b, c;
        int pa, pb, pc;
    };
    // Three equal parts come to 33 percent each and leave one point over, which goes to the
    // second. A total below 2048 sectors gives zero for all three.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0},                 // each rounds to 0.0 MB
        {2048, 2048, 2048, 33, 34, 33},     // the tie goes to the second
        {2048, 4096, 0, 33, 67, 0},
        {0, 0, 0, 0, 0, 0},
        {2048, 2048, 4096, 25, 25, 50},
    };
    for (const Case& c : cases) {
        // The outputs start at -1 so that one left unwritten would show, even where the expected
        // share is 0.
        int a = -1, b = -1, d = -1;
        ComputePercentages(c.a, c.b, c.c, &a, &b, &d);
        EXPECT_EQ(a, c.pa) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(b, c.pb) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(d, c.pc) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(a + b + d, c.a + c.b + c.c >= 2048 ? 100 : 0);
    }
    // Steps of 100 go on until the size rounded to a tenth of a megabyte changes: 2148 sectors
    // still show as 1.0 MB, 2248 as 1.1.
    EXPECT_EQ(StepToNextMB(2048, 4096, 100, true), 2248u);
    EXPECT_EQ(StepToNextMB(2048, 2100, 100, true), 2100u);  // lands on the bound
}

TEST(Sizes, RecommendedClusterSizes) {
    struct Case {
        u32 sectors, spc, index, threshold;
    };
    // The sizes sit at the borders. The first step comes just after 0x8000, while 0x40000 and
    // 0x80000 themselves already belong to the larger cluster. The index is the base-two logarithm
    // of the sectors per cluster.
    const Case cases[] = {
        {0x8000, 2, 1, 7},     {0x8001, 4, 2, 7},       {0x3FFFF, 4, 2, 7},     {0x40000, 8, 3, 260096},
        {0x7FFFF, 8, 3, 260096}, {0x80000, 16, 4, 522240}, {0x1FFFFF, 32, 5, 1046528},
        {0x200000, 64, 6, 2095104}, {0x400000, 128, 7, 4192256},
    };
    for (const Case& c : cases) {
        // The threshold starts at 7 because the smaller sizes leave it alone; the rows expecting 7
        // check just that.
        u32 spc = 0, index = 0, threshold = 7;
        EXPECT_EQ(GetRecommendedClusterSize(c.sectors, &spc, &index, &threshold), 1);
        EXPECT_EQ(spc, c.spc) << c.sectors;
        EXPECT_EQ(index, c.index) << c.sectors;
        EXPECT_EQ(threshold, c.threshold) << c.sectors;
    }
    u32 spc = 9, index = 9, threshold = 9;
    EXPECT_EQ(GetRecommendedClusterSize(0, &spc, &index, &threshold), 0);
    // For zero sectors the call reports 0 and leaves its outputs untouched, so the three nines
    // still add up to 27.
    EXPECT_EQ(spc + index + threshold, 27u);
    EXPECT_EQ(FloorLog2(0), 0u);
    EXPECT_EQ(FloorLog2(1), 0u);
    EXPECT_EQ(FloorLog2(64), 6u);
    EXPECT_EQ(FloorLog2(65), 6u);
}

TEST(TableEntry, ChsCapsAtCylinder1023) {
    VGeometry g{2000, 255, 63};
    u16 c = 0, h = 0, s = 0;
    GeometryLbaToChs(&g, 63, &c, &h, &s);
    // Cylinder, head and sector are packed into one decimal number, so a single comparison covers
    // all three.
    EXPECT_EQ(c * 10000 + h * 100 + s, 0 * 10000 + 1 * 100 + 1);
    GeometryLbaToChs(&g, 1023u * 16065 + 16064, &c, &h, &s);
    EXPECT_EQ(c * 10000 + h * 100 + s, 1023 * 10000 + 254 * 100 + 63);
    GeometryLbaToChs(&g, 1024u * 16065, &c, &h, &s);
    // Past cylinder 1023 the result is the fixed 1023/255/63. It does not follow from the
    // geometry: the disk with 16 heads below gets the same.
    EXPECT_EQ(c * 10000 + h * 100 + s, 1023 * 10000 + 255 * 100 + 63);
    VGeometry small{100, 16, 63};
    GeometryLbaToChs(&small, 1024u * 16 * 63 + 5, &c, &h, &s);
    EXPECT_EQ(c * 10000 + h * 100 + s, 1023 * 10000 + 255 * 100 + 63);
    // The entry covers sectors 63 to 32129, so it starts at cylinder 0, head 1 and ends on the
    // last sector of cylinder 1.
    VPartEntry e(0x80, 0x06, 63, 2 * 16065 - 63, &g);
    EXPECT_EQ(e.startChs.Cyl() * 100 + e.startChs.Head(), 1);
    EXPECT_EQ(e.endChs.Cyl(), 1);
    EXPECT_EQ(e.endChs.Head(), 254);
    EXPECT_EQ(e.endChs.Sect(), 63);
}

}  // namespace
