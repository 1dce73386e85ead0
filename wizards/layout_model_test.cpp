// The layout list of a loaded machine ("demo"): what it holds, what each
// partition can give up under the wizards' plan marks, and planned starts
// and sizes, which carried out queue the same figures the plan showed and,
// applied, leave volumes the outside tools accept.
#include <gtest/gtest.h>

#include <algorithm>

#include "layout_fixture.h"

namespace wiztest {
namespace {

// The drive belongs to the engine, so this pointer is good only until the engine is replaced or a
// commit reads the disks again. A test that does either must free its list first, since freeing
// goes through the drive, and then fetch or clear the pointer.
class LayoutModel : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("demo");
        // A fatal failure inside Load only returns from Load, so it has to be checked here before
        // the engine is used.
        if (HasFatalFailure()) return;
        drive = engine->GetDrive(0);
    }
    void TearDown() override {
        // This comes before the base class's TearDown, while the drive needed for freeing is still
        // there. Both pointers may be null, after a failed load or in a test that cleaned up
        // itself.
        if (drive && list) drive->FreeLayoutList(list);
        vmtest::ModelTest::TearDown();
    }
    // Passes over containers, because one may start on the same sector as an item inside it. A
    // miss is recorded as a non-fatal failure and returns null, so a caller that goes on to use
    // the item has to check it.
    VLayoutItem* ItemAt(VLayoutItem* head, u32 start) {
        for (VLayoutItem* p = head; p; p = p->next)
            if (p->start == start && !p->IsExtended()) return p;
        ADD_FAILURE() << "no item at " << start;
        return nullptr;
    }
    VDrive* drive = nullptr;
    VLayoutItem* list = nullptr;
};

constexpr u32 kSystem = 63, kTools = 8 * CYL, kBigData = 10 * CYL + TRACK, kLinux = 20 * CYL + TRACK;

TEST_F(LayoutModel, EveryDiskListIsWhatSfdiskReads) {
    for (u32 disk = 0; disk < engine->GetDriveCount(); ++disk) {
        VDrive* d = engine->GetDrive(disk);
        VLayoutItem* head = d->CreateLayoutList();
        std::vector<entest::SfPart> table = entest::SfdiskTable(Image(static_cast<int>(disk)));
        // The entries of a partition table need not be in disk order, but the list is compared
        // with them one by one, so they are sorted by start first.
        std::sort(table.begin(), table.end(), [](auto& a, auto& b) { return a.start < b.start; });
        // Types 0x05 and 0x0F are the two usual extended partition types. On a disk without one
        // both bounds stay 0, and no partition then counts as inside.
        u64 extStart = 0, extEnd = 0;
        for (const auto& p : table)
            if (p.type == 0x05 || p.type == 0x0F) extStart = p.start, extEnd = p.start + p.size;
        std::size_t at = 0;
        // The end of the last item that is not a container. Containers overlap their logical
        // drives by nature, so they are neither checked against this mark nor move it on.
        u32 reached = 0;
        for (VLayoutItem* p = head; p; p = p->next) {
            EXPECT_TRUE(p->IsExtended() || p->start >= reached) << disk << ": overlap at " << p->start;
            if (!p->IsExtended()) reached = p->End();
            // Free space has no table entry, so the index into the table must not advance for it.
            if (p->IsFree()) continue;
            // Fatal, because the next lines index the table with this value.
            ASSERT_LT(at, table.size()) << disk << ": more partitions than sfdisk lists";
            EXPECT_EQ(p->start, table[at].start) << disk;
            EXPECT_EQ(p->size, table[at].size) << disk;
            // Worked out from sfdisk's bounds alone, so the logical flag is checked against
            // something the list did not supply.
            const bool inside = !p->IsExtended() && p->start >= extStart && p->End() <= extEnd;
            EXPECT_EQ(p->logical != 0, inside) << disk << ": " << p->start;
            EXPECT_EQ(p->partition->Start(), p->start);
            EXPECT_EQ(p->fileSystem, p->partition->FS());
            ++at;
        }
        // The loop notices a partition too many; this notices one too few.
        EXPECT_EQ(at, table.size()) << disk;
        d->FreeLayoutList(head);
    }
}

TEST_F(LayoutModel, WhatEachPartitionGivesUnderItsPlanMark) {
    struct Case {
        const char* what;
        u32 start;
        u32 flags, minimum;
        u32 gives;
    };
    // C: ends no later than cylinder 6, where the free region begins. With a minimum of 3c at most
    // 3c-63 is left over, and whole cylinders make that 2c. BIGDATA is 8c-63 long: a minimum of 5c
    // leaves 3c-63, so 2c, and one of 7c leaves less than a cylinder, so 0.
    const Case cases[] = {
        {"a minimum of three cylinders leaves C: two to give", kSystem, VPLAN_MINIMUM, 3 * CYL, 2 * CYL},
        {"a partition that may not be resized gives nothing", kSystem, VPLAN_NO_RESIZE, 0, 0},
        {"one that may not move still gives", kSystem, VPLAN_NO_MOVE | VPLAN_MINIMUM, 3 * CYL, 2 * CYL},
        {"a minimum above the size gives nothing", kSystem, VPLAN_MINIMUM, 7 * CYL, 0},
        {"two cylinders kept: TOOLS has nothing more", kTools, 0, 0, 0},
        {"FAT32 above its smallest size", kBigData, VPLAN_MINIMUM, 5 * CYL, 2 * CYL},
        {"FAT32 with less than a cylinder above its floor", kBigData, VPLAN_MINIMUM, 7 * CYL, 0},
        {"ext2 keeps two cylinders and gives whole ones", kLinux, 0, 0, CYL},
        {"the free region before TOOLS", 6 * CYL, 0, 0, 2 * CYL},
    };
    list = drive->CreateLayoutList();
    for (const Case& c : cases) {
        VLayoutItem* item = ItemAt(list, c.start);
        ASSERT_TRUE(item) << c.what;
        if (item->fileSystem && !item->IsFree()) item->fileSystem->SetPlanMark(c.flags, c.minimum);
        EXPECT_EQ(drive->GetShrinkableSectors(item, 2 * CYL), c.gives) << c.what;
        // The mark sits in the file system, not in the list item, so it would carry over into
        // later rows that use the same partition.
        if (item->fileSystem) item->fileSystem->SetPlanMark(0, 0);
    }
    for (VLayoutItem* p = list; p; p = p->next)
        if (p->IsExtended()) {
            // A container's room is counted through the items inside it; a figure for the
            // container as well would count the same sectors twice.
            EXPECT_EQ(drive->GetShrinkableSectors(p, 2 * CYL), 0u);
        }
}

TEST_F(LayoutModel, GiveUpPastTheLatestEndCountsNothing) {
    // BIGDATA may give two cylinders, from 16 on; below a latest end of 12
    // none of that lies, so only the free region 6-8 counts.
    At(0, kSystem)->FS()->SetPlanMark(VPLAN_NO_RESIZE, 0);
    At(0, kTools)->FS()->SetPlanMark(VPLAN_MINIMUM, 2 * CYL);
    At(0, kBigData)->FS()->SetPlanMark(VPLAN_MINIMUM, 5 * CYL + TRACK);
    At(0, kLinux)->FS()->SetPlanMark(VPLAN_NO_RESIZE, 0);
    list = drive->MergeFreeItems(drive->CreateLayoutList());
    // Makes sure BIGDATA really has two cylinders to give. Otherwise the sum below could come out
    // right without the latest end having any effect.
    ASSERT_EQ(drive->GetShrinkableSectors(ItemAt(list, kBigData), 2 * CYL), 2 * CYL);
    VPlanWindow w;
    w.first = list;
    w.bounded = 1;
    w.latestStart = 20 * CYL;
    w.latestEnd = 12 * CYL;
    u32 count = 0;
    EXPECT_EQ(drive->FindLargestReclaimableWindow(&w, &count), 2 * CYL);
    // BIGDATA is counted although it adds nothing to the sum, because the count is taken before
    // the latest end is applied.
    EXPECT_EQ(count, 1u);
}

TEST_F(LayoutModel, WithoutAMinimumNoPartitionIsPlannedBelowItsData) {
    // Every give-up the plan shows can be carried out as shown: the model
    // takes each shrunken size without correcting it.
    list = drive->CreateLayoutList();
    for (VLayoutItem* p = list; p; p = p->next) {
        if (p->IsFree() || !p->partition) continue;
        const u32 gives = drive->GetShrinkableSectors(p, 2 * CYL);
        if (!gives) continue;
        const u32 wanted = p->size - gives;
        // The second argument 1 carries the change out in the model; 0 would only change the item.
        ASSERT_EQ(p->SetPlannedSize(wanted, 1), KX_OK) << p->start << Trace();
        EXPECT_EQ(p->partition->Size(), wanted) << p->start << ": the model corrected the planned size";
        EXPECT_EQ(p->size, wanted);
    }
    // Shows that at least one partition gave something up; without this the loop could skip them
    // all and still pass.
    EXPECT_FALSE(Lines().empty());
}

TEST_F(LayoutModel, PlannedStartsAndSizesAreWhatCarryingOutQueues) {
    struct Case {
        const char* what;
        u32 start;
        bool move;
        u32 value;
        u32 plannedStart, plannedSize;
    };
    // A size is cut so that the partition ends on a cylinder: C: starts at 63 and with 4c+100
    // would end at 4c+163, so the end goes back to 4c and the size is 4c-63. A start is rounded up
    // instead: 6c+10 becomes 7c, while 6c is already on a boundary.
    const Case cases[] = {
        {"C: cut to whole cylinders", kSystem, false, 4 * CYL + 100, kSystem, 4 * CYL - TRACK},
        {"TOOLS down to the cylinder after the one asked", kTools, true, 6 * CYL + 10, 7 * CYL, 2 * CYL},
        {"TOOLS down to the free region's start", kTools, true, 6 * CYL, 6 * CYL, 2 * CYL},
        {"the ext2 logical drive shrunk", kLinux, false, 3 * CYL, kLinux, 3 * CYL - TRACK},
    };
    for (const Case& c : cases) {
        VLayoutItem* plan = drive->CreateLayoutList();
        VLayoutItem* item = ItemAt(plan, c.start);
        ASSERT_TRUE(item);
        if (c.move)
            item->SetPlannedStart(c.value, 0);
        else
            item->SetPlannedSize(c.value, 0);
        EXPECT_EQ(item->start, c.plannedStart) << c.what;
        EXPECT_EQ(item->size, c.plannedSize) << c.what;
        // The partition belongs to the model and outlives the list, so it can still be asked for
        // its figures after the plan's items are freed.
        VPartition* node = item->partition;
        drive->FreeLayoutList(plan);

        // A fresh list shows the model's own figures again, since the first pass changed only its
        // items. Carrying out must then reach the same values from the same starting point.
        VLayoutItem* live = drive->CreateLayoutList();
        item = ItemAt(live, c.start);
        const KXRESULT r = c.move ? item->SetPlannedStart(c.value, 1) : item->SetPlannedSize(c.value, 1);
        EXPECT_EQ(r, KX_OK) << c.what << Trace();
        EXPECT_EQ(item->start, c.plannedStart) << c.what;
        EXPECT_EQ(item->size, c.plannedSize) << c.what;
        EXPECT_EQ(node->Start(), c.plannedStart) << c.what;
        EXPECT_EQ(node->Size(), c.plannedSize) << c.what;
        EXPECT_FALSE(Lines().empty()) << c.what;
        drive->FreeLayoutList(live);
        // The next case starts from the machine as it is.
        gVEngine = nullptr;
        // Takes the old drive and its partitions with it, which is why the live list is freed
        // before this and the drive is fetched again after Start.
        engine.reset();
        Start();
        drive = engine->GetDrive(0);
    }
}

TEST_F(LayoutModel, FreeItemsAndExtendedItemsAreNotPlanned) {
    list = drive->CreateLayoutList();
    for (VLayoutItem* p = list; p; p = p->next) {
        if (!p->IsFree() && !p->IsExtended()) continue;
        const u32 start = p->start, size = p->size;
        // Carrying out is asked for, yet the call reports success, changes nothing and, as the
        // last check shows, queues nothing.
        EXPECT_EQ(p->SetPlannedStart(start + CYL, 1), KX_OK);
        EXPECT_EQ(p->SetPlannedSize(size / 2, 1), KX_OK);
        EXPECT_EQ(p->start, start);
        EXPECT_EQ(p->size, size);
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(LayoutModel, CarriedOutPlanIsAppliedAndTheVolumesAgree) {
    // Taken before the move, while the volume is still at its old start; the commit changes the
    // image itself.
    const auto before = Sums(0, kTools);
    list = drive->CreateLayoutList();
    VLayoutItem* tools = ItemAt(list, kTools);
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->SetPlannedStart(6 * CYL, 1), KX_OK) << Trace();
    // The list has to go before the commit, which makes the drive it is freed through invalid.
    drive->FreeLayoutList(list);
    list = nullptr;
    ASSERT_EQ(engine->CanCommitLive(), 1);
    ASSERT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    drive = nullptr;  // the commit read the disks again

    entest::SfPart moved = entest::SfdiskEntry(Image(0), 6 * CYL);
    EXPECT_EQ(moved.size, 2 * CYL);
    // A size of 0 means that no entry starts there any more, so the partition was moved and not
    // copied.
    EXPECT_EQ(entest::SfdiskEntry(Image(0), kTools).size, 0u);
    auto fsck = FsckCopy(0, 6 * CYL, 2 * CYL);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Sums(0, 6 * CYL), before);
}

}  // namespace
}  // namespace wiztest
