/*
 * Checks the arithmetic of the resize bar without a window. ResizeBarScale turns sectors into
 * pixels and back, the layout function uses such a scale to place the bar, and the drag functions
 * derive a new place from the one at the start of the drag and the distance moved. The tests share
 * the width 365, and a bar that fits ends at width - 2 at the latest.
 */
#include <gtest/gtest.h>

#include "uilogic/resizebar.h"

namespace {

// The form's range: 375 wide less its 4-pixel border on both sides, less
// the frame; the margin of 10-pixel drag areas in a bevel of 2.
constexpr int kW = 365;
constexpr int kM = ResizeBarMargin(10, 2);

TEST(ResizeBarScale, PixelsAndSectorsRoundTripWithinOnePixel) {
    EXPECT_EQ(kM, 26);
    const ResizeBarScale s{kW, kM, 1'000'000};
    EXPECT_EQ(s.SectorsToPixels(0), kM);
    EXPECT_EQ(s.SectorsToPixels(1'000'000), kW - 2);
    EXPECT_EQ(s.PixelsToSectors(kM), 0u);
    EXPECT_EQ(s.PixelsToSectors(kW - 2), 1'000'000u);
    // 337 pixels carry 1,000,000 sectors, about 2967 each. 2950 is just short of one pixel, so
    // rounding to the nearest would give a pixel too many and fail the first check.
    for (u32 sectors : {1u, 2950u, 500'000u, 999'999u}) {
        const int p = s.SectorsToPixels(sectors);
        EXPECT_LE(s.PixelsToSectors(p), sectors) << sectors;
        // Dropping the fraction both ways can cost a pixel: 500,000 sectors lie 168 pixels in,
        // those are 498,516 sectors, and these come back as 167.
        EXPECT_GE(s.SectorsToPixels(s.PixelsToSectors(p)), p - 1) << sectors;
    }
}

TEST(ResizeBarScale, NoRangeOrNoRoomFillsTheRangeInsteadOfDividingByZero) {
    for (const ResizeBarScale& s : {ResizeBarScale{kW, kM, 0}, ResizeBarScale{kM + 2, kM, 5000},
                                    ResizeBarScale{10, kM, 5000}}) {
        EXPECT_TRUE(s.Degenerate());
        // The widths 28 and 10 leave no pixels between the margin and the right end. A sector
        // count then fills the bar, with 26 and 8 pixels, and a pixel stands for the whole range.
        EXPECT_EQ(s.SectorsToPixels(1234), std::max(0, s.width - 2));
        EXPECT_EQ(s.PixelsToSectors(40), s.moveRange);
    }
}

struct EdgeCase {
    const char* name;
    bool extended;
    BarPlace down;
    int d;
    BarPlace want;
};

TEST(ResizeBarDrag, LeftEdge) {
    DragLimits l{kW, 60, 250, false, 0, 0};
    const EdgeCase cases[] = {
        {"inwards", false, {100, 150}, 30, {130, 120}},
        {"outwards", false, {100, 150}, -40, {60, 190}},
        {"past the left end stops at 0, right edge kept", false, {100, 150}, -150, {0, 250}},
        {"inwards past the minimum keeps the minimum", false, {100, 150}, 120, {190, 60}},
        {"beyond the largest size keeps the largest", false, {50, 200}, -50, {0, 250}},
        {"wider than the maximum but left still inside", false, {120, 200}, -60, {70, 250}},
        {"extended stops at the largest left", true, {100, 150}, 60, {120, 130}},
        {"extended too narrow keeps its bar", true, {100, 150}, 120, {100, 150}},
    };
    for (const EdgeCase& c : cases) {
        l.extended = c.extended;
        // Only the extended rows obey this limit: the first row ends at 130, beyond 120, and is
        // left alone.
        l.largestLeft = 120;
        const BarPlace got = DragLeftEdge(l, c.down, c.down, c.d);
        EXPECT_EQ(got.left, c.want.left) << c.name;
        EXPECT_EQ(got.width, c.want.width) << c.name;
        // Dragging the left edge must not shift the right one. With the right edge at 120 + 200 =
        // 320 and the maximum 250, the left edge stops at 70 though the drag asks for 60.
        EXPECT_EQ(got.left + got.width, c.want.left + c.want.width) << c.name;
    }
}

TEST(ResizeBarDrag, RightEdge) {
    struct Case {
        const char* name;
        bool extended;
        int left, downWidth, d, want;
    } cases[] = {
        {"within the limits", false, 50, 100, 40, 140},
        {"below the minimum", false, 50, 100, -70, 60},
        {"past the right end of the range", false, 200, 100, 100, kW - 200 - 2},
        {"beyond the largest size", false, 0, 200, 100, 250},
        {"extended never below the smallest right", true, 50, 200, -30, 210},
        {"extended below the minimum goes to the smallest right", true, 50, 100, -70, 210},
    };
    for (const Case& c : cases) {
        // The smallest right edge, 260, is given to all rows but binds only the extended ones:
        // with left 50 it demands a width of 210, while the first row may end at 190.
        DragLimits l{kW, 60, 250, c.extended, 0, 260};
        EXPECT_EQ(DragRightEdge(l, c.left, c.downWidth, c.d), c.want) << c.name;
    }
}

TEST(ResizeBarDrag, WholeBarStaysInTheRange) {
    EXPECT_EQ(DragWholeBar(kW, 100, 150, 20), 120);
    EXPECT_EQ(DragWholeBar(kW, 100, 150, -500), 0);
    EXPECT_EQ(DragWholeBar(kW, 100, 150, 500), kW - 2 - 150);
    // The upper limit for the left edge is 365 - 2 - 365 = -2 here, so the lower limit 0 has to
    // win.
    EXPECT_EQ(DragWholeBar(kW, 0, kW, 5), 0);
}

TEST(ResizeBarDrag, DragRange) {
    // Bar at screen 100..200, range 10..375, largest width 150.
    EXPECT_TRUE(InDragRange(150, 100, 200, 10, 375, true, 150));
    // With the flag set the pointer may be no farther from the opposite edge than the largest
    // width: 100 + 150 = 250 lets 240 in and keeps 260 out, and 200 - 150 = 50 keeps 40 out.
    EXPECT_TRUE(InDragRange(240, 100, 200, 10, 375, true, 150));
    EXPECT_FALSE(InDragRange(260, 100, 200, 10, 375, true, 150));
    EXPECT_FALSE(InDragRange(40, 100, 200, 10, 375, true, 150));
    EXPECT_TRUE(InDragRange(40, 100, 200, 10, 375, false, 150));
    EXPECT_FALSE(InDragRange(380, 100, 200, 10, 375, false, 150));
}

TEST(ResizeBarLayout, EdgesAndFilling) {
    // SectorsToPixels includes the margin, so a width uses it as it stands and a left position
    // takes the margin off. The 0.0 MB flags snap the bar to an end: 49,990 sectors alone would
    // place it at 168, one pixel short of 169.
    const ResizeBarScale s{kW, kM, 100'000};
    struct Case {
        const char* name;
        LayoutInput in;
        BarPlace want;
    } cases[] = {
        {"in the middle", {50'000, 10'000, 90'000, 20'000, false, false, 40}, {s.SectorsToPixels(20'000) - kM, s.SectorsToPixels(50'000)}},
        {"free space before shows as 0.0 MB", {50'000, 10'000, 90'000, 30, true, false, 40}, {0, s.SectorsToPixels(50'000)}},
        {"free space after shows as 0.0 MB", {50'000, 10'000, 90'000, 49'990, false, true, 40},
         {kW - s.SectorsToPixels(50'000) - 2, s.SectorsToPixels(50'000)}},
        {"at the smallest size the minimum width", {10'000, 10'000, 90'000, 0, true, false, 40}, {0, 40}},
        {"largest size and the whole range fill it", {100'000, 10'000, 100'000, 0, true, true, 40}, {0, kW - 2}},
    };
    for (const Case& c : cases) {
        const BarPlace got = LayoutBarPlace(s, c.in);
        EXPECT_EQ(got.left, c.want.left) << c.name;
        EXPECT_EQ(got.width, c.want.width) << c.name;
    }
}

// Each channel steps down by itself, FF to C0 and 80 to 40; a colour without a partner gives an
// empty result.
TEST(ResizeBarLayout, ShadingPartners) {
    EXPECT_EQ(DarkerPartner(0x00FF00), 0x00C000u);
    EXPECT_EQ(DarkerPartner(0xFFFF00), 0xC0C000u);
    EXPECT_EQ(DarkerPartner(0x800080), 0x400040u);
    EXPECT_FALSE(DarkerPartner(0x123456).has_value());
}

}  // namespace
