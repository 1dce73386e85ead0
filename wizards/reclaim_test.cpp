// Cluster slack won back on the demo machine: which partitions count, the
// halving planned and carried out, and the new logical FAT partition the
// reclaim plan proposes.
#include <gtest/gtest.h>

#include <memory>

#include "layout_fixture.h"
#include "wizards/planner.h"

namespace wiztest {
namespace {

class Reclaim : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("demo");
        // A failed ASSERT inside Load only leaves Load, so anything added to SetUp has to come
        // after this check.
        if (HasFatalFailure()) return;
    }
    VDrive* Disk(int n) { return engine->GetDrive(static_cast<u32>(n)); }
};

// What the slack statistics say halving would free at most.
u32 SlackNow(VLayoutItem* item) {
    std::unique_ptr<VLimits> limits(item->partition->GetLimits(1, 0));
    auto* fat = dynamic_cast<VFatLimits*>(limits.get());
    if (!fat) return 0;
    // Picks the same table entry as EstimateClusterSavings does: four-sector clusters read entry
    // 2, and the bytes there become sectors.
    return static_cast<u32>(fat->tables.wasted[std::min(FloorLog2(fat->clusterBytes / 512), 7u)] / 512);
}

TEST_F(Reclaim, WhichPartitionsCountAsWasteful) {
    struct Case {
        const char* what;
        int disk;
        u32 start;
        bool saves;
    };
    // The FAT rows straddle the k <= 1 cutoff: one and two sectors give k = 0 and 1 and save
    // nothing, four and eight give 2 and 3. The other rows are turned away by IsFatItem.
    const Case cases[] = {
        {"C: with two-sector clusters", 0, 63, false},
        {"TOOLS with eight-sector clusters", 0, 8 * CYL, true},
        {"FAT32 with one-sector clusters", 0, 10 * CYL + TRACK, false},
        {"ext2", 0, 20 * CYL + TRACK, false},
        {"free space", 0, 6 * CYL, false},
        {"SMALL with four-sector clusters", 1, 8 * CYL + TRACK, true},
        {"ARCHIVE with one-sector clusters", 1, 15 * CYL + TRACK, false},
        {"NTFS", 1, 20 * CYL, false},
        {"swap", 1, 5 * CYL, false},
    };
    for (const Case& c : cases) {
        VLayoutItem* list = Disk(c.disk)->CreateLayoutList();
        VLayoutItem* item = nullptr;
        for (VLayoutItem* p = list; p; p = p->next)
            if (p->start == c.start && !p->IsExtended()) item = p;
        ASSERT_TRUE(item) << c.what;
        const u32 saves = Disk(c.disk)->EstimateClusterSavings(item);
        EXPECT_EQ(saves > 0, c.saves) << c.what << ": " << saves;
        if (saves) {
            // These bounds catch an estimate taken from a half-cluster maximum far beyond the
            // partition's own size. The exact figure is deliberately left open.
            EXPECT_LE(saves, SlackNow(item)) << c.what;
            EXPECT_LT(saves, item->size) << c.what;
        }
        Disk(c.disk)->FreeLayoutList(list);
    }
    EXPECT_TRUE(Disk(0)->HasFatPartition());
    EXPECT_GT(Disk(1)->GetReclaimableSpace(), 0u);
}

// Two lists of the same layout are taken before anything changes, one halved on paper and one for
// real, so their sizes can be compared. The planned halving runs first, while an empty queue can
// still prove that it recorded nothing.
TEST_F(Reclaim, HalvingPlannedIsHalvingQueued) {
    VLayoutItem* plan = Disk(1)->CreateLayoutList();
    VLayoutItem* live = Disk(1)->CreateLayoutList();
    auto find = [](VLayoutItem* list) {
        for (VLayoutItem* p = list; p; p = p->next)
            if (p->start == 8 * CYL + TRACK) return p;
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires; a bare nullptr would not compile.
        return static_cast<VLayoutItem*>(nullptr);
    };
    Disk(1)->HalveClusterSize(find(plan), 0);
    EXPECT_TRUE(Lines().empty());
    Disk(1)->HalveClusterSize(find(live), 1);
    EXPECT_EQ(find(live)->size, find(plan)->size);
    EXPECT_EQ(At(1, 8 * CYL + TRACK)->Size(), find(plan)->size);
    ASSERT_EQ(Lines().size(), 1u);
    // SMALL's four-sector clusters become two sectors, and 2 * 512 = 1024.
    EXPECT_NE(Lines()[0].find("FATClSiz:1024"), std::string::npos) << Lines()[0];
    Disk(1)->FreeLayoutList(plan);
    Disk(1)->FreeLayoutList(live);
}

TEST_F(Reclaim, PlansProposeALogicalFatPartitionAndCarryingOutMakesIt) {
    for (bool halving : {true, false}) {
        u32 largest = 0;
        VLayoutItem* plan = nullptr;
        const KXRESULT r = halving ? Disk(1)->PlanReclaim(0, &largest, &plan)
                                   : Disk(1)->PlanReclaimFreeSpace(0, &largest, &plan);
        ASSERT_EQ(r, KX_OK) << halving;
        ASSERT_TRUE(plan);
        EXPECT_LE(largest, VPLAN_FAT_MAX);
        EXPECT_EQ(largest, 5 * CYL) << "disk 1's pooled free regions";
        const VLayoutItem* made = nullptr;
        // The proposed partition is recognised by its plannedView, not by its place in the list.
        for (const VLayoutItem* p = plan; p; p = p->next)
            if (p->plannedView) made = p;
        ASSERT_TRUE(made);
        EXPECT_EQ(made->type, FS_FAT);
        EXPECT_TRUE(made->logical);
        EXPECT_EQ(made->size, 5 * CYL);
        Disk(1)->FreeLayoutList(plan);
        // Planning must leave the queue empty, or the carrying out below would start from a
        // changed model.
        EXPECT_TRUE(Lines().empty());

        ASSERT_EQ(halving ? Disk(1)->PlanReclaim(1, &largest, &plan) : Disk(1)->PlanReclaimFreeSpace(1, &largest, &plan),
                  KX_OK)
            << Trace();
        // Until this call the pointer still held the plan freed above. Both methods clear it on
        // entry and do not fill it when carrying out.
        EXPECT_EQ(plan, nullptr);
        VPartition* node = At(1, 15 * CYL + TRACK);
        ASSERT_TRUE(node);
        // The partition starts one track into cylinder 15 and ends where cylinder 20 begins, so
        // its five cylinders include that leading track.
        EXPECT_EQ(node->End(), 20 * CYL);
        EXPECT_EQ(node->FS()->GetFSType(), FS_FAT);
        // The second pass needs a model without the first pass's changes, so the engine is
        // rebuilt. The global is cleared first so that it does not point at a destroyed engine.
        gVEngine = nullptr;
        engine.reset();
        Start();
    }
}

}  // namespace
}  // namespace wiztest
