#include <gtest/gtest.h>

#include <string>

#include "core/statemap.h"
#include "engine/enmove.h"

namespace {

// A map from a picture: '#' used, '.' unused.
struct Map {
    explicit Map(const std::string& picture) {
        map.Init(static_cast<u32>(picture.size()), 0);
        for (u32 i = 0; i < picture.size(); ++i)
            if (picture[i] == '#') map.Set(i);
    }
    STATE_MAP map;
};

struct WindowCase {
    const char* name;
    const char* picture;
    u32 flags;
    u32 previousStart;
    u32 bufferBlocks;
    u32 cursor;
    u32 start;
    u32 count;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class Windows : public testing::TestWithParam<WindowCase> {};

TEST_P(Windows, FindNextWindow) {
    const WindowCase& c = GetParam();
    Map m(c.picture);
    const u32 blocks = m.map.GetSize();
    u32 count = 99;
    u32 start = FindNextWindow(c.previousStart == 0xFFFFFFFFu ? blocks : c.previousStart, c.flags, &m.map, blocks,
                               c.bufferBlocks, c.cursor, &count);
    EXPECT_EQ(count, c.count);
    if (c.count) {
        EXPECT_EQ(start, c.start);
    }
}

constexpr u32 ALL = 0xFFFFFFFFu;
constexpr u32 UP_OVERLAP = MOVE_UP | MOVE_OVERLAP;

INSTANTIATE_TEST_SUITE_P(
    SmallMaps, Windows,
    testing::Values(
        WindowCase{"ForwardFromTheFirstUsed", "..##.#..##", MOVE_DOWN | MOVE_OVERLAP, ALL, 8, 0, 2, 5},
        WindowCase{"ForwardCountStopsAtTheBuffer", "..##.#..##", MOVE_DOWN, ALL, 3, 0, 2, 3},
        WindowCase{"ForwardFromTheCursor", "..##.#..##", MOVE_DOWN, ALL, 3, 6, 8, 2},
        WindowCase{"ForwardNothingAfterTheCursor", "##.#......", MOVE_DOWN, ALL, 4, 4, 0, 0},
        WindowCase{"UpWithoutOverlapGoesForward", "..##.#..##", MOVE_UP, ALL, 2, 0, 2, 2},
        WindowCase{"BackwardFromTheTop", "..##.#..##", UP_OVERLAP, ALL, 3, 0, 7, 2},
        WindowCase{"BackwardBelowThePreviousWindow", "..##.#..##", UP_OVERLAP, 7, 3, 0, 3, 2},
        WindowCase{"BackwardStartClampedToZero", "##.#......", UP_OVERLAP, ALL, 8, 0, 0, 3},
        WindowCase{"BackwardNothingBelow", "....######", UP_OVERLAP, 4, 3, 0, 0, 0},
        WindowCase{"EmptyMap", "..........", MOVE_DOWN, ALL, 3, 0, 0, 0}),
    [](const testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });


// A window of a move written at its new place, against the old place's used
// blocks that the record does not count as moved yet.
struct RecordCase {
    const char* name;
    const char* picture;
    u32 blockSize;
    u32 flags;
    u32 distance;  // sectors
    u32 recorded;  // sectors, from the end written first
    u32 first, end;
    bool needed;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordBeforeWindow : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordBeforeWindow, WindowNeedsRecord) {
    const RecordCase& c = GetParam();
    Map m(c.picture);
    const u32 blocks = m.map.GetSize();
    EXPECT_EQ(WindowNeedsRecord(&m.map, blocks, c.blockSize, c.flags, c.distance, blocks * c.blockSize, c.recorded,
                                c.first, c.end),
              c.needed);
}

constexpr u32 DOWN_OVERLAP = MOVE_DOWN | MOVE_OVERLAP;

INSTANTIATE_TEST_SUITE_P(
    SmallMaps, RecordBeforeWindow,
    testing::Values(
        RecordCase{"UpTopWindowLandsOnFreeBlocks", "########..", 1, UP_OVERLAP, 4, 0, 4, 8, false},
        RecordCase{"UpLowerWindowLandsOnUnmovedData", "########..", 1, UP_OVERLAP, 4, 0, 0, 4, true},
        RecordCase{"UpLowerWindowAfterTheRecord", "########..", 1, UP_OVERLAP, 4, 6, 0, 4, false},
        RecordCase{"UpRecordOneBlockShort", "########..", 1, UP_OVERLAP, 4, 5, 0, 4, true},
        RecordCase{"UpOverFreeBlocksBetweenData", "##....##..", 1, UP_OVERLAP, 3, 0, 0, 2, false},
        RecordCase{"UpMoreThanTheData", "####......", 1, UP_OVERLAP, 5, 0, 0, 4, false},
        RecordCase{"DownFirstWindowLandsBeforeThePlace", "########..", 1, DOWN_OVERLAP, 4, 0, 0, 4, false},
        RecordCase{"DownSecondWindowLandsOnUnmovedData", "########..", 1, DOWN_OVERLAP, 4, 0, 4, 8, true},
        RecordCase{"DownSecondWindowAfterTheRecord", "########..", 1, DOWN_OVERLAP, 4, 4, 4, 8, false},
        RecordCase{"DownRecordOneBlockShort", "########..", 1, DOWN_OVERLAP, 4, 3, 4, 8, true},
        RecordCase{"DownOverFreeBlocksBetweenData", "##....##..", 1, DOWN_OVERLAP, 4, 0, 6, 8, false},
        // Sectors 4-7 land on 1-4: block 2 begins at sector 4.
        RecordCase{"DownDistanceWithinABlock", "####", 2, DOWN_OVERLAP, 3, 4, 2, 4, true},
        RecordCase{"DownDistanceWithinABlockRecorded", "####", 2, DOWN_OVERLAP, 3, 5, 2, 4, false},
        RecordCase{"ApartNeverOverlaps", "##########", 1, MOVE_UP, 2, 0, 0, 8, false},
        RecordCase{"EmptyWindow", "##########", 1, UP_OVERLAP, 2, 0, 3, 3, false}),
    [](const testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

}  // namespace
