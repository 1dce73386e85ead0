#include <gtest/gtest.h>

#include <numeric>

#include "uilogic/mapsizer.h"
#include "uilogic/progvalue.h"

namespace {

constexpr u32 MB = 2048;

MapEntry Part(u32 mb, u32 start, bool lettered, int category = 1, bool logical = false) {
    return {mb * MB, start, category, logical, lettered};
}

std::vector<int> Widths(const MapSpacing& s, const std::vector<MapEntry>& entries, u32 knownEnd, int host) {
    MapSizer sizer(s, entries, knownEnd, host);
    std::vector<int> out;
    for (const MapEntry& e : entries) out.push_back(sizer.SizePanel(e));
    return out;
}

TEST(DiskMapWidths, ModelRows) {
    struct Case {
        const char* name;
        std::vector<MapEntry> entries;
        u32 knownEndMB;
        int host;
        std::vector<int> widths;
    } cases[] = {
        // 600 + 2 + 4 - 12 pixels over 1000 MB.
        {"one unlettered partition", {Part(1000, 0, false)}, 1000, 600, {600}},
        // 570 pixels: the small ones raised from 2 to 13 cost the largest 22.
        {"small lettered partitions",
         {Part(990, 0, false), Part(5, 1, true), Part(5, 2, true)}, 1000, 600, {564 - 22 + 6, 19, 19}},
        // The extended block keeps its width: the largest logical pays for its small sibling.
        {"largest is logical",
         {Part(100, 0, true), Part(900, 1, false, 8), Part(895, 2, true, 1, true), Part(5, 3, true, 1, true)},
         1000, 600, {55 + 6, 497 + 24 + 4 + 6, 495 - 11 + 6, 19}},
        {"largest primary pays for a small logical",
         {Part(900, 0, true), Part(100, 1, false, 8), Part(95, 2, true, 1, true), Part(5, 3, true, 1, true)},
         1000, 600, {498 - 11 + 6, 54 + 24 + 4 + 11 + 6, 52 + 6, 19}},
        {"a disk of no size", {Part(10, 0, false), Part(10, 1, true)}, 0, 600, {6, 19}},
    };
    for (const Case& c : cases) EXPECT_EQ(Widths(kModelRow, c.entries, c.knownEndMB * MB, c.host), c.widths) << c.name;
}

TEST(DiskMapWidths, CrowdedNarrowHostKeepsEveryBlockWithinBounds) {
    // More partitions than the host has pixels for: no block is wider than
    // the host, none narrower than its minimum.
    std::vector<MapEntry> entries;
    for (u32 i = 0; i < 60; ++i) entries.push_back(Part(10 + i, i, i % 2 == 0));
    std::vector<int> w = Widths(kModelRow, entries, 2000 * MB, 600);
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_LE(w[i], 600) << i;
        EXPECT_GE(w[i], entries[i].lettered ? 19 : 6) << i;
    }
}

TEST(DiskMapWidths, LargestNarrowerThanWhatItGivesUp) {
    // Ten small lettered blocks each gain pixels; the largest has fewer.
    std::vector<MapEntry> entries = {Part(12, 0, true)};
    for (u32 i = 1; i <= 10; ++i) entries.push_back(Part(10, i, true));
    std::vector<int> w = Widths(kModelRow, entries, 1000 * MB, 600);
    EXPECT_EQ(w[0], 19);
    for (int x : w) EXPECT_GE(x, 19);
}

TEST(DiskMapWidths, LayoutRowsUseTheirOwnSpacing) {
    // 300 + 2 + 1 - 9.
    EXPECT_EQ(Widths(kLayoutRow, {Part(100, 0, false)}, 100 * MB, 300), std::vector<int>{294 + 6});
}

TEST(DiskMapWidths, LeadingSpacerCentresAnOverlongRow) {
    EXPECT_EQ(LeadingSpacerWidth(kModelRow, 600, 600), 0);
    EXPECT_EQ(LeadingSpacerWidth(kModelRow, 600, 604), 1);
    EXPECT_EQ(LeadingSpacerWidth(kModelRow, 600, 606), 0);
    EXPECT_EQ(LeadingSpacerWidth(kModelRow, 600, 602), 2);
    EXPECT_EQ(LeadingSpacerWidth(kLayoutRow, 300, 301), 1);
}

TEST(ProgressValue, ClampsAndRepaintsOnWholePercents) {
    ProgValue v;
    EXPECT_EQ(v.GetPercentDone(), 0);
    EXPECT_TRUE(v.SetProgress(33));
    EXPECT_EQ(v.GetPercentDone(), 33);
    EXPECT_TRUE(v.SetProgress(500));
    EXPECT_EQ(v.Progress(), 100);
    EXPECT_TRUE(v.SetProgress(-5));
    EXPECT_EQ(v.Progress(), 0);
    EXPECT_FALSE(v.SetProgress(0));
    // 1000 steps: a step that keeps the whole percent does not repaint.
    ASSERT_TRUE(v.SetMaxValue(1000));
    EXPECT_TRUE(v.SetProgress(10));
    EXPECT_FALSE(v.SetProgress(15));
    EXPECT_EQ(v.Progress(), 15);
    // 0 is no maximum; one below the minimum becomes the minimum.
    EXPECT_FALSE(v.SetMaxValue(0));
    EXPECT_EQ(v.MaxValue(), 1000);
    ASSERT_TRUE(v.SetMinValue(20));
    EXPECT_EQ(v.Progress(), 20);
    ASSERT_TRUE(v.SetMaxValue(5));
    EXPECT_EQ(v.MaxValue(), 20);
    EXPECT_EQ(v.GetPercentDone(), 0);  // an empty range
    ASSERT_TRUE(v.SetMinValue(50));
    EXPECT_EQ(v.MinValue(), 20);
}

TEST(PieSlices, LargestSliceTakesTheRoundingRest) {
    auto s = ComputePieSlices({50, 40, 20, 0, 0, 0, 0, 0});
    EXPECT_EQ(s[0].percent, 46);
    EXPECT_EQ(s[1].percent, 36);
    EXPECT_EQ(s[2].percent, 18);
    EXPECT_EQ(s[0].degrees, 167);
    EXPECT_EQ(s[1].degrees, 129);
    EXPECT_EQ(s[2].degrees, 64);
    EXPECT_EQ(s[3].degrees, 0);
    auto defaults = ComputePieSlices({57, 6, 6, 6, 6, 6, 6, 7});
    int sum = 0;
    for (const PieSlice& x : defaults) sum += x.degrees;
    EXPECT_EQ(sum, 360);
    // Equal values: the first of them is the largest.
    auto even = ComputePieSlices({1, 1, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(even[0].percent, 34);
    EXPECT_EQ(even[1].percent, 33);
    for (const PieSlice& x : ComputePieSlices({})) EXPECT_EQ(x.degrees, 0);
}

}  // namespace
