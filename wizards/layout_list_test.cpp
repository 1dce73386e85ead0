// The list edits on written layouts; the drive of a loaded machine gives the
// geometry (255 heads, 63 sectors) and a known end of twenty cylinders.
#include <gtest/gtest.h>

#include "layout_fixture.h"

namespace wiztest {
namespace {

using LayoutList = WrittenLayoutTest;

// Layouts are written as a letter, a start, a colon and a size. In figures, c is a cylinder of
// 16065 sectors and t a track of 63, so 3c-63 is 48132 sectors. The expected text also goes
// through Describe, so both sides are compared in the same form.
struct EditCase {
    const char* what;
    const char* before;
    const char* after;
};

TEST_F(LayoutList, MergingFreeItems) {
    // Moving the start to 0 must not move the end: 63 plus 3c-63 ends at 3c, so the result is
    // F0:3c. Absorbing across a gap works the same way: F2c:1c and F3c+100:1c give one item from
    // 2c to 4c+100, which is 2c+100 long, with the 100 sectors between them taken in.
    const EditCase cases[] = {
        {"a made leading item below 64 begins at 0", "F63:3c-63 P3c:2c", "F0:3c P3c:2c"},
        {"a made leading item at 64 stays", "F64:3c-64 P3c:2c", "F64:3c-64 P3c:2c"},
        {"the drive's leading item in the first track, longer than a cylinder", "F*63:3c-63 P3c:2c", "F0:3c P3c:2c"},
        {"the drive's leading item of one cylinder stays", "F*63:1c P1c+63:2c", "F63:1c P1c+63:2c"},
        {"the drive's leading item from sector 1", "F*1:3c-1 P3c:2c", "F0:3c P3c:2c"},
        {"the drive's leading item past the first track stays", "F*1t+1:3c P3c+64:2c", "F64:3c P3c+64:2c"},
        {"a follower is absorbed across a gap", "P0:2c F2c:1c F3c+100:1c", "P0:2c F2c:2c+100"},
        {"three free items become one", "P0:2c F2c:1c f3c:1c F4c+100:1c P6c:1c", "P0:2c F2c:3c+100 P6c:1c"},
        {"extended items go", "P0:2c E2c:4c L2c+63:2c-63 f4c:2c", "P0:2c L2c+63:2c-63 f4c:2c"},
        {"free items on both sides of a removed container meet", "P0:2c F2c:1c E3c:4c f3c:1c L4c+63:3c-63",
         "P0:2c F2c:2c L4c+63:3c-63"},
    };
    for (const EditCase& c : cases) {
        list = drive->MergeFreeItems(MakeList(c.before, drive));
        EXPECT_EQ(Describe(list), Describe(c.after)) << c.what;
        // The list is freed and cleared in each round, so the member does not keep pointing at
        // deleted items when the next row is built.
        drive->FreeLayoutList(list);
        list = nullptr;
    }
}

TEST_F(LayoutList, RemovedContainerIsKeptInTheDrive) {
    // The head itself is a container here, so the returned pointer has to replace the old one. Of
    // the two containers removed, the later one's figures stay in the drive: start 5c, size 3c.
    list = drive->RemoveExtendedItems(MakeList("E0:4c f0:1c E5c:3c L5c+63:3c-63"));
    EXPECT_EQ(Describe(list), Describe("f0:1c L5c+63:3c-63"));
    EXPECT_EQ(drive->removedExtendedStart, 5 * CYL);
    EXPECT_EQ(drive->removedExtendedSize, 3 * CYL);
}

TEST_F(LayoutList, FillingGaps) {
    // In the first row the gap runs from 3c to 5c, and the tail from 6c to the end at 20c, which
    // gives 14c. In the row with the free follower, the space from 2c-10 to 5c+5 is 3c+15 long. It
    // is cut to 3c, and the 15 sectors left over are too few for an item of their own.
    const EditCase cases[] = {
        {"free items for the lead, the gap and the tail", "P1c:2c P5c:1c", "F0:1c P1c:2c F3c:2c P5c:1c F6c:14c"},
        {"a lead within the first track is left", "P63:2c-63 P2c:18c", "P63:2c-63 P2c:18c"},
        {"a gap of one track is left", "P0:2c P2c+1t:18c-1t", "P0:2c P2c+1t:18c-1t"},
        {"a gap just over a track is filled", "P0:2c P2c+64:18c-64", "P0:2c F2c:64 P2c+64:18c-64"},
        {"a free follower reaches back and is cut to whole cylinders", "P0:2c-10 F2c:3c+5 P5c+5:15c-5",
         "P0:2c-10 F2c-10:3c P5c+5:15c-5"},
        {"a tail of one track is left", "P0:20c-1t", "P0:20c-1t"},
        {"the container goes first", "P0:2c E2c:18c L2c+1t:18c-1t", "P0:2c L2c+1t:18c-1t"},
    };
    for (const EditCase& c : cases) {
        list = drive->FillLayoutGaps(MakeList(c.before));
        EXPECT_EQ(Describe(list), Describe(c.after)) << c.what;
        drive->FreeLayoutList(list);
        list = nullptr;
    }
}

TEST_F(LayoutList, RebuildingTheContainer) {
    struct Case {
        const char* what;
        const char* before;
        // The figures a removed container would have left in the drive; zero for both stands for
        // nothing saved.
        u32 savedStart, savedSize;
        const char* after;
    };
    // In the row about the saved end, 2c plus 4c puts that end at 6c. The free item from 4c to 9c
    // is split there: f4c:2c goes inside the container and F6c:3c stays outside. The container
    // still starts at 2c+63, because the saved start of 2c is only a track lower, so its size is
    // 4c-63.
    const Case cases[] = {
        {"no logical item, nothing to do", "P0:2c F2c:3c", 0, 0, "P0:2c F2c:3c"},
        {"made around the logical items", "P0:2c L2c+63:2c-63 f4c:1c", 0, 0, "P0:2c E2c+63:3c-63 L2c+63:2c-63 f4c:1c"},
        {"the first item when nothing precedes", "L63:2c-63 P2c:1c", 0, 0, "E63:2c-63 L63:2c-63 P2c:1c"},
        {"the saved start takes back the free space before", "P0:2c F2c:2c L4c+63:1c-63 f5c:2c P7c:1c", 3 * CYL,
         4 * CYL, "P0:2c F2c:1c E3c:4c f3c:1c L4c+63:1c-63 f5c:2c P7c:1c"},
        {"a saved start one track before the first logical is no gain", "P0:2c F2c:1c L3c+63:2c-63", 3 * CYL, 2 * CYL,
         "P0:2c F2c:1c E3c+63:2c-63 L3c+63:2c-63"},
        {"the saved end takes back the free space after", "P0:2c L2c+63:2c-63 F4c:5c", 2 * CYL, 4 * CYL,
         "P0:2c E2c+63:4c-63 L2c+63:2c-63 f4c:2c F6c:3c"},
        {"a container starting inside its predecessor is moved", "P0:2c E1c:3c L2c+63:2c-63", 0, 0,
         "P0:2c E2c+63:2c-63 L2c+63:2c-63"},
        {"a container short of its last logical item grows", "P0:2c E2c:1c L2c+63:2c-63", 0, 0,
         "P0:2c E2c:2c L2c+63:2c-63"},
        {"a container reaching into its follower is cut", "P0:2c E2c:9c L2c+63:2c-63 P4c:1c", 0, 0,
         "P0:2c E2c:2c L2c+63:2c-63 P4c:1c"},
    };
    for (const Case& c : cases) {
        // Both fields are set for each row, zeros included, so that no row works with the figures
        // of the row before it.
        drive->removedExtendedStart = c.savedStart;
        drive->removedExtendedSize = c.savedSize;
        list = drive->RebuildExtendedItem(MakeList(c.before));
        EXPECT_EQ(Describe(list), Describe(c.after)) << c.what;
        // Stays null for the row without logical items, where no container may be made; the checks
        // below are then skipped.
        const VLayoutItem* container = nullptr;
        for (const VLayoutItem* p = list; p; p = p->next)
            if (p->IsExtended()) container = p;
        if (container) {
            // A container without a type name passes; one that has a name must be called Extended.
            EXPECT_STREQ(container->typeName[0] ? container->typeName : "Extended", "Extended") << c.what;
            EXPECT_FALSE(container->logical) << c.what;
        }
        drive->FreeLayoutList(list);
        list = nullptr;
    }
}

TEST_F(LayoutList, PruningKeepsTheHeadAndDropsSlivers) {
    // The head F0:100 stays although it is far below a cylinder. F2c+100:1c-100 is also short of a
    // cylinder but not the head, so it goes, and so does the logical item of size 0. F4c:1c is
    // exactly one cylinder and stays.
    list = drive->PruneLayoutList(MakeList("F0:100 P100:2c F2c+100:1c-100 L3c:0 P3c:1c F4c:1c"));
    EXPECT_EQ(Describe(list), Describe("F0:100 P100:2c P3c:1c F4c:1c"));
}

TEST_F(LayoutList, SplittingAFreeItem) {
    struct Case {
        const char* item;
        u32 at;
        int split;
        const char* after;
    };
    // The item runs from 1c to 4c. Only a point strictly inside splits it: 2c gives 1c and 2c,
    // while its own start, its end at 4c and 9c beyond it are refused with 0 and leave the item
    // whole. The lower-case letter shows that both halves of a logical free item stay logical.
    const Case cases[] = {
        {"f1c:3c", 2 * CYL, 1, "f1c:1c f2c:2c"},
        {"F1c:3c", 1 * CYL, 0, "F1c:3c"},
        {"F1c:3c", 4 * CYL, 0, "F1c:3c"},
        {"F1c:3c", 9 * CYL, 0, "F1c:3c"},
        {"P1c:3c", 2 * CYL, 0, "P1c:3c"},
    };
    for (const Case& c : cases) {
        list = MakeList(c.item);
        EXPECT_EQ(list->SplitFree(c.at), c.split) << c.item << " at " << c.at;
        // The head pointer is not fetched again, so the original item has to remain the lower half
        // and the new one has to follow it.
        EXPECT_EQ(Describe(list), Describe(c.after)) << c.item << " at " << c.at;
        drive->FreeLayoutList(list);
        list = nullptr;
    }
}

TEST_F(LayoutList, InsertingAndUnlinking) {
    list = MakeList("P1c:1c P3c:1c");
    // Kept as a fixed point in the list, since the head changes with the next insertion.
    VLayoutItem* tail = list->next;
    list->InsertBefore(NewFreeItem(0, CYL));  // in front of the head
    // After the insertion the old head is second, so the true head is found by walking back from
    // an item known to be linked.
    list = FirstLayoutItem(tail);
    tail->previous->InsertAfter(NewFreeItem(2 * CYL, CYL));
    tail->InsertAfter(NewFreeItem(4 * CYL, CYL));
    EXPECT_EQ(Describe(list), Describe("F0:1c P1c:1c F2c:1c P3c:1c F4c:1c"));
    EXPECT_EQ(LastLayoutItem(list)->start, 4 * CYL);
    VLayoutItem* middle = tail->previous;
    middle->Unlink();
    EXPECT_EQ(Describe(list), Describe("F0:1c P1c:1c P3c:1c F4c:1c"));
    // Unlinking joins the neighbours to each other but neither clears the item's own pointers nor
    // frees it. The caller still owns it and deletes it below, once this check has read it.
    EXPECT_EQ(middle->next, tail);  // its own links stay
    delete middle;
    EXPECT_EQ(FirstLogicalItem(list), nullptr);
    EXPECT_EQ(LastLogicalItem(list), nullptr);
}

}  // namespace
}  // namespace wiztest
