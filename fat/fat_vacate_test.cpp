// The plan that empties a cluster range, on small FATs built in memory: which
// free runs outside the range take its clusters.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fat_plan_fixture.h"

namespace {

using fattest::Chains;

class VacatePlan : public fattest::InMemoryFat {
protected:
    void Build(u32 clusters, const Chains& chains, const std::vector<u32>& bad, const std::vector<u32>& reserved) {
        ASSERT_NO_FATAL_FAILURE(InMemoryFat::Build(clusters, chains, bad));
        for (u32 r : reserved) vol.vars->ReserveClusts(r, r);
        ASSERT_NO_FATAL_FAILURE(NewMap());
    }
};

// Clusters 2..21; the range 16..21 is emptied. Every free run the plan fills
// is a write request of the move: the longest runs that hold the range's data
// take it, in ascending order, so a chain keeps its order.
TEST_F(VacatePlan, TheLongestFreeRunsThatHoldTheDataTakeIt) {
    struct Case {
        const char* name;
        Chains chains;
        std::vector<u32> bad, reserved;
        std::map<u32, u32> want;
    };
    const Case cases[] = {
        {"one run of three before a run of one",
         {{2}, {4}, {8, 9, 10, 11, 12, 13, 14, 15}, {16, 17}, {19}},
         {},
         {},
         {{16, 5}, {17, 6}, {19, 7}}},
        {"a chain over two runs of two passes the run of one between them",
         {{2}, {5}, {7}, {10, 11, 12, 13, 14, 15}, {16, 17, 18, 19}},
         {},
         {},
         {{16, 3}, {17, 4}, {18, 8}, {19, 9}}},
        {"every run when the data needs them all",
         {{2}, {4}, {8, 9, 10, 11, 12, 13, 14, 15}, {16, 17, 18, 19}},
         {},
         {},
         {{16, 3}, {17, 5}, {18, 6}, {19, 7}}},
        {"a reserved cluster splits a run",
         {{2, 3, 4}, {10}, {14, 15}, {16}, {18, 19}},
         {},
         {7},
         {{16, 11}, {18, 12}, {19, 13}}},
        {"a bad cluster in the range stays and needs no room",
         {{2}, {4}, {8, 9, 10, 11, 12, 13, 14, 15}, {16, 17}, {20}},
         {18},
         {},
         {{16, 5}, {17, 6}, {20, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Build(20, c.chains, c.bad, c.reserved));
        ASSERT_EQ(vol.VacateMap(16, 21), KX_OK);
        EXPECT_EQ(Moves(), c.want);
        TearDown();
    }
}

TEST_F(VacatePlan, FreeRunsEndAtTheNextUsedOrReservedCluster) {
    ASSERT_NO_FATAL_FAILURE(Build(20, {{2}, {9}}, {}, {6}));
    FAT_BLOCKS* fat = vol.vars->fat;
    EXPECT_EQ(fat->GetFreeRunEnd(3), 6u) << "reserved before used";
    EXPECT_EQ(fat->GetFreeRunEnd(7), 9u) << "used";
    EXPECT_EQ(fat->GetFreeRunEnd(9), 9u) << "a used cluster ends its own run";
    EXPECT_EQ(fat->GetFreeRunEnd(10), 22u) << "to the end of the FAT";
    EXPECT_EQ(fat->GetFreeRunEnd(40), 22u) << "past the end";
}

}  // namespace
