#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "core/recrecord.h"
#include "core/statemap.h"
#include "engine/enmove.h"
#include "enmove_internal.h"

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

// The extents a move's journal may take at the new place, against the old
// place's used blocks past the record's count: where they cover any, the
// record is brought up to date before the journal is written.
struct CoverCase {
    const char* name;
    const char* picture;  // the volume's used blocks, one sector each
    u32 from, to;         // the move's old and new start
    u32 moveDone;         // the record's count, from the end written first
    std::vector<RECREC_EXTENT> extents;
    bool covers;
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.name; }

class JournalOverOldData : public testing::TestWithParam<CoverCase> {};

TEST_P(JournalOverOldData, Covers) {
    const CoverCase& c = GetParam();
    Map m(c.picture);
    RECOVERY_RECORD rec{};
    rec.kind = RECREC_MOVE;
    rec.moveFrom = c.from;
    rec.moveTo = c.to;
    rec.moveCount = m.map.GetSize();
    rec.moveDone = c.moveDone;
    rec.moveUp = c.to > c.from ? 1 : 0;
    enmove::MOVE_RECORD record;
    record.Adopt(nullptr, 0, rec);
    EXPECT_EQ(record.Covers(c.extents, &m.map, m.map.GetSize(), 1), c.covers);
}

INSTANTIATE_TEST_SUITE_P(
    SmallMaps, JournalOverOldData,
    testing::Values(
        // Up by 4: new sector k lies over old sector k + 4.
        CoverCase{"UpOverTheOldPlacesFreeTail", "######....", 100, 104, 0, {{6, 4}}, false},
        CoverCase{"UpOverUnmovedData", "######....", 100, 104, 0, {{0, 1}}, true},
        CoverCase{"UpOverDataTheRecordCounts", "######....", 100, 104, 6, {{0, 1}}, false},
        CoverCase{"UpOneSectorShortOfTheCount", "######....", 100, 104, 5, {{0, 2}}, true},
        CoverCase{"UpAnyExtentOfSeveral", "######....", 100, 104, 0, {{7, 2}, {1, 1}}, true},
        // Down by 4: new sector k lies over old sector k - 4.
        CoverCase{"DownBeforeTheOldPlace", "..######..", 104, 100, 0, {{0, 4}}, false},
        CoverCase{"DownOverUnmovedData", "..######..", 104, 100, 0, {{6, 1}}, true},
        CoverCase{"DownOverDataTheRecordCounts", "..######..", 104, 100, 8, {{6, 4}}, false},
        CoverCase{"DownOverTheOldPlacesFreeTail", "####......", 104, 100, 0, {{8, 2}}, false},
        CoverCase{"ApartNeverCovers", "##########", 100, 120, 0, {{0, 10}}, false},
        CoverCase{"NoExtents", "##########", 100, 102, 0, {}, false}),
    [](const testing::TestParamInfo<CoverCase>& i) { return std::string(i.param.name); });

// The room cut into pieces, those over old data still to be read left out.
TEST(JournalOverOldData, ClearKeepsThePiecesOverNothingStillToBeRead) {
    struct {
        const char* picture;
        u32 from, to, piece;
        std::vector<RECREC_EXTENT> room, clear;
    } cases[] = {
        // Down by 4: pieces 6-7 and 8-9 lie over old 2-5, still to be read.
        {"..######..", 104, 100, 2, {{0, 10}}, {{0, 6}}},
        // Up by 4: piece 0-2 lies over old 4-6.
        {"######....", 100, 104, 3, {{0, 10}}, {{3, 7}}},
        {"######....", 100, 104, 3, {{0, 2}, {7, 3}}, {{7, 3}}},
    };
    for (const auto& c : cases) {
        Map m(c.picture);
        RECOVERY_RECORD rec{};
        rec.kind = RECREC_MOVE;
        rec.moveFrom = c.from;
        rec.moveTo = c.to;
        rec.moveCount = m.map.GetSize();
        rec.moveUp = c.to > c.from ? 1 : 0;
        enmove::MOVE_RECORD record;
        record.Adopt(nullptr, 0, rec);
        const std::vector<RECREC_EXTENT> got = record.Clear(c.room, &m.map, m.map.GetSize(), 1, c.piece);
        ASSERT_EQ(got.size(), c.clear.size()) << c.picture << " " << c.from << "->" << c.to;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.clear[i].first) << c.picture;
            EXPECT_EQ(got[i].count, c.clear[i].count) << c.picture;
        }
    }
}

}  // namespace
