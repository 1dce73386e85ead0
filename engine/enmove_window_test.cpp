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

}  // namespace
