// Planning windows and free-item searches on written layouts; the items have
// no file system, so only free items give space and unknown ones pin.
#include <gtest/gtest.h>

#include "layout_fixture.h"

namespace wiztest {
namespace {

class Windows : public WrittenLayoutTest {
public:
    // Names an item by its letter and its start in plain sectors, so the item at 3c reads U48195
    // or P48195.
    std::string At(const VLayoutItem* item) {
        if (!item) return "none";
        return std::string(1, LetterOf(item)) + std::to_string(item->start);
    }
};

struct WindowCase {
    const char* what;
    const char* layout;
    int bounded;
    u32 latestStart, latestEnd;
    u32 largest;
    // When no window has any space, both ends are expected as none, since the search leaves the
    // record as it was.
    const char* start;  // the best window: first item, last item, flags
    const char* end;
    int logicalWindow, limitWindow;
};

TEST_F(Windows, LargestFreeWindow) {
    const u32 none = 0xFFFFFFFFu;
    // In the first row the pinned item at 3c divides the list: 1c lies before it and 2c after, so
    // the window from U48195 wins. In the third row the free cylinders at 2c, 3c and 6c add up to
    // 3c, and the partition at 7c, or 112455, keeps the 5c behind it out.
    const WindowCase cases[] = {
        {"a pinned item ends a window", "P0:2c F2c:1c U3c:1c F4c:2c P6c:1c", 0, 0, none, 2 * CYL, "U48195", "none", 0, 0},
        {"free space on both sides of a partition is one window", "P0:2c F2c:1c P3c:1c F4c:2c+10", 0, 0, none,
         3 * CYL, "P0", "none", 0, 0},
        {"a wanted logical drive takes the run around the logical items",
         "P0:2c F2c:1c E3c:4c f3c:1c L4c:2c f6c:1c P7c:1c F8c:5c", 0, 0, none, 3 * CYL, "P0", "P112455", 1, 0},
        {"a pinned logical item ends the logical run", "P0:2c F2c:1c E3c:4c f3c:1c u4c:2c f6c:1c P7c:1c", 0, 0, none,
         CYL, "u64260", "P112455", 1, 0},
        {"bounded: a partition at the latest start ends the window", "P0:2c F2c:4c P6c:1c F7c:3c", 1, 5 * CYL, none,
         4 * CYL, "P0", "P96390", 0, 1},
        {"bounded: free space counts up to the latest end", "P0:2c F2c:4c P6c:1c F7c:3c", 1, 5 * CYL, 4 * CYL,
         2 * CYL, "P0", "P96390", 0, 1},
        {"bounded: free space at the latest start does not count", "P0:2c P2c:3c F5c:3c", 1, 5 * CYL, none, 0, "none",
         "none", 0, 0},
        {"bounded: a logical run below the latest start", "P0:2c U2c:1c F3c:1c E4c:4c f4c:1c L5c:2c F8c:1c", 1, 6 * CYL,
         none, 2 * CYL, "U32130", "none", 0, 1},
        {"a small free item before the container is skipped", "F63:1c-63 E1c:4c f1c:2c L3c:2c", 0, 0, none, 2 * CYL,
         "E16065", "none", 1, 0},
    };
    for (const WindowCase& c : cases) {
        list = MakeList(c.layout);
        // A new record for each row, so that no result of the row before can pass for one of this
        // row.
        VPlanWindow w;
        w.first = list;
        w.bounded = c.bounded;
        w.latestStart = c.latestStart;
        w.latestEnd = c.latestEnd;
        EXPECT_EQ(drive->FindLargestFreeWindow(&w), c.largest) << c.what;
        EXPECT_EQ(At(w.windowStart), c.start) << c.what;
        EXPECT_EQ(At(w.windowEnd), c.end) << c.what;
        EXPECT_EQ(w.logicalWindow, c.logicalWindow) << c.what;
        EXPECT_EQ(w.limitWindow, c.limitWindow) << c.what;
        drive->FreeLayoutList(list);
        list = nullptr;
    }
}

TEST_F(Windows, ALimitWindowDoesNotReachIntoALogicalRunThatCrossesTheLatestStart) {
    // The run's first item is pinned, so the run cannot slide: the window
    // from it is cut back to its first partition, not to the one that
    // starts at the latest start.
    list = MakeList("P0:2c F2c:1c E3c:6c u3c:1c L4c:2c L6c:3c");
    VPlanWindow w;
    w.first = list;
    w.bounded = 1;
    w.latestStart = 6 * CYL;
    // The logical run is not used, because its first item is pinned. The walk stops at that item
    // at 3c, below the limit of 6c, so this is no limit window yet.
    NextPlanWindow(&w);
    EXPECT_EQ(At(w.windowStart), "P0");
    EXPECT_EQ(At(w.windowEnd), "u48195");
    EXPECT_EQ(w.limitWindow, 0);
    w.first = w.windowEnd;
    // From 3c the walk stops at L6c, which starts at the limit. Stepping back passes L4c and ends
    // at the pinned item, so the window starts and ends on the same item.
    NextPlanWindow(&w);
    EXPECT_EQ(At(w.windowEnd), "u48195");
    EXPECT_EQ(w.limitWindow, 1);
    VPlanWindow best;
    best.first = list;
    best.bounded = 1;
    best.latestStart = 6 * CYL;
    // The first window holds the free cylinder at 2c and the second holds nothing, so the first
    // stays the best.
    EXPECT_EQ(drive->FindLargestFreeWindow(&best), CYL);
    EXPECT_EQ(At(best.windowEnd), "u48195");
}

TEST_F(Windows, ReclaimableWindowCountsFreeSpaceWithoutFileSystems) {
    // Items without a file system give nothing; free ones made by a plan have
    // none either, so only the drive's own free items count.
    list = MakeList("P0:2c F2c:3c P5c:1c");
    VPlanWindow w;
    w.first = list;
    // Starts at a value other than 0 to show that the search resets the count itself.
    u32 count = 7;
    EXPECT_EQ(drive->FindLargestReclaimableWindow(&w, &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(Windows, FreeItemSearches) {
    struct Case {
        const char* what;
        const char* layout;
        bool logical;
        u32 size, latestStart, latestEnd;
        const char* found;
    };
    const u32 none = 0xFFFFFFFFu;
    // The item starts are 2c at 32130 and 4c at 64260. For the latest end, 2c plus the wanted 2c
    // ends at 4c, past the limit of 3c, although the free item is large enough. In the row with
    // the primary, the space inside the container is one cylinder short, and P4c stops the search
    // before F5c.
    const Case cases[] = {
        {"the first large enough", "P0:2c F2c:1c P3c:1c F4c:3c", false, 2 * CYL, 0, none, "F64260"},
        {"merged free items are one", "P0:2c F2c:1c F3c:1c P4c:1c", false, 2 * CYL, 0, none, "F32130"},
        {"past the latest start the search fails", "P0:2c F2c:1c P3c:1c F4c:3c", false, 2 * CYL, 3 * CYL, none, "none"},
        {"it must end by the latest end", "P0:2c F2c:3c P5c:1c", false, 2 * CYL, 0, 3 * CYL, "none"},
        {"a logical drive in the free space inside the container", "P0:2c E2c:4c f2c:1c L3c:1c f4c:2c F6c:4c", true,
         2 * CYL, 0, none, "f64260"},
        {"a logical drive does not pass a primary", "P0:2c E2c:2c f2c:1c L3c:1c P4c:1c F5c:4c", true, 2 * CYL, 0, none,
         "none"},
        {"without logical drives any free item will do", "P0:2c F2c:1c P3c:1c F4c:4c", true, 2 * CYL, 0, none,
         "F64260"},
    };
    for (const Case& c : cases) {
        list = MakeList(c.layout);
        VLayoutItem* found = c.logical ? drive->FindFreeItemForLogical(list, c.size)
                                       : drive->FindFreeItemForPrimary(list, c.size, c.latestStart, c.latestEnd);
        // The search merges the list, so the head is found again by walking back from the item it
        // returned. Where nothing is found the old head is used, which is a partition in these
        // rows and not a free item that could be absorbed.
        list = FirstLayoutItem(found ? found : list);
        EXPECT_EQ(At(found), c.found) << c.what;
        drive->FreeLayoutList(list);
        list = nullptr;
    }
}

}  // namespace
}  // namespace wiztest
