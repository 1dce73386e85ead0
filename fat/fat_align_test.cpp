// The grid choice, the plan that puts every chain on the grid of a larger
// cluster, and the check of the result, on small FATs built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "fat_plan_fixture.h"

namespace {

using fattest::Chains;

class Alignment : public fattest::InMemoryFat {
protected:
    // The chains with the planned moves applied, written back as the FAT,
    // as the relocation executor would leave them.
    void Apply(const Chains& chains, const std::vector<u32>& bad) {
        std::map<u32, u32> moves = Moves();
        Chains moved;
        std::set<u32> seen(bad.begin(), bad.end());
        for (const auto& c : chains) {
            moved.emplace_back();
            for (u32 x : c) {
                u32 d = moves.count(x) ? moves[x] : x;
                ASSERT_TRUE(seen.insert(d).second) << "two clusters planned onto " << d;
                moved.back().push_back(d);
            }
        }
        ASSERT_NO_FATAL_FAILURE(Build(vol.vars->clusters, moved, bad));
    }
};

TEST_F(Alignment, OptimumIsTheOffsetWithMostClustersInPlace) {
    struct Case {
        const char* name;
        Chains chains;
        u32 newSpc, want;
    };
    const Case cases[] = {
        {"contiguous on offset 1", {{3, 4}, {5, 6, 7}, {9, 10}}, 2, 1},
        {"tie gives the smaller offset", {{2, 3}, {7, 8}}, 2, 0},
        {"empty volume", {}, 4, 0},
        {"offset 3 of 4", {{5, 6, 7, 8}, {13, 14}}, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Build(64, c.chains));
        EXPECT_EQ(vol.FindOptimumAlignment(c.newSpc), c.want);
    }
}

TEST_F(Alignment, PlanKeepsCompletesOrMovesChains) {
    struct Case {
        const char* name;
        Chains chains;
        u32 newSpc, align;
        std::map<u32, u32> want;
    };
    const Case cases[] = {
        {"already aligned", {{3, 4}, {5, 6, 7}, {9, 10}}, 2, 1, {}},
        {"fragmented inside its group", {{2, 7}}, 2, 0, {{7, 3}}},
        // Free: group 0, group 3, groups 5 to 15; the long stretch takes it.
        {"first cluster off the grid", {{5, 6}, {10, 11}}, 2, 0, {{5, 12}, {6, 13}}},
        // Groups 0 and 1 hold the chain itself: a move there would wait for
        // another to empty them.
        {"off the grid to a group free now", {{3, 4}, {10, 11}}, 2, 0, {{3, 12}, {4, 13}}},
        {"off the grid, groups beside it taken", {{5, 6}, {2, 3}, {8, 9}}, 2, 0, {{5, 10}, {6, 11}}},
        // Free stretches of 1, 2, 1 and 6 groups (3, 5-6, 8, 10-15): both
        // pairs fit the longest and land side by side, one write.
        {"pairs to the longest free stretch", {{3, 4, 5, 6}, {10}, {16}, {20, 21}}, 2, 0,
         {{3, 22}, {4, 23}, {5, 24}, {6, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Build(32, c.chains));
        ASSERT_NO_FATAL_FAILURE(NewMap());
        ASSERT_EQ(vol.GenerateAlignmentMap(c.newSpc, c.align, 2, 0xFFFFFFFF), KX_OK);
        EXPECT_EQ(Moves(), c.want);
    }
}

// Four pairs to place; free stretches of 1, 2, 3 and 1 groups (5, 7-8,
// 10-12, 14): those of 2 groups and more hold them, so the pairs go in
// ascending order to 7, 8, 10 and 11 and the single groups stay free.
TEST_F(Alignment, PlanLeavesShortStretchesWhileLongerOnesHoldEveryPair) {
    ASSERT_NO_FATAL_FAILURE(Build(30, {{3, 4, 5, 6, 7, 8, 9, 10}, {14}, {20}, {28}}));
    ASSERT_NO_FATAL_FAILURE(NewMap());
    ASSERT_EQ(vol.GenerateAlignmentMap(2, 0, 2, 0xFFFFFFFF), KX_OK);
    EXPECT_EQ(Moves(), (std::map<u32, u32>{{3, 16}, {4, 17}, {5, 18}, {6, 19}, {7, 22}, {8, 23}, {9, 24}, {10, 25}}));
}

// A chain's last group of fewer than F clusters fills its place only in
// part: it goes to the last free group of a stretch the groups still to
// place fill, so the stretch is one write. Free groups 8 to 10 (clusters 18
// to 23), and 3 where said.
TEST_F(Alignment, PlanPutsAPartialLastGroupAtTheEndOfItsStretch) {
    struct Case {
        const char* name;
        Chains chains;
        std::map<u32, u32> want;
    };
    const std::vector<u32> kept{10, 11, 12, 13, 14, 15, 16, 17}, tail{24, 25, 26, 27, 28, 29, 30, 31};
    const Case cases[] = {
        {"partial first in the walk, pairs after it", {{3}, {5, 6, 7, 8}, kept, tail},
         {{3, 22}, {5, 18}, {6, 19}, {7, 20}, {8, 21}}},
        {"partial at the end of a longer chain", {{5, 6, 7, 8, 9}, kept, tail},
         {{5, 18}, {6, 19}, {7, 20}, {8, 21}, {9, 22}}},
        // One group left: the partial takes it as any group would.
        {"partial when the stretch has one group left", {{5, 6, 7, 8}, {9}, kept, tail},
         {{5, 18}, {6, 19}, {7, 20}, {8, 21}, {9, 22}}},
        // Two partials: each takes the last group still free.
        {"two partials and a pair", {{3}, {5}, {7, 8}, kept, tail}, {{3, 22}, {5, 20}, {7, 18}, {8, 19}}},
        // Two groups for a stretch of three (group 3 free too, too short to
        // be used): the stretch is not filled, so the partial keeps its turn
        // beside the pair instead of going to the stretch's far end, which
        // saves no write and touches more of the FAT.
        {"a stretch the groups do not fill", {{3}, {5, 6}, kept, tail}, {{3, 18}, {5, 20}, {6, 21}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Build(30, c.chains));
        ASSERT_NO_FATAL_FAILURE(NewMap());
        ASSERT_EQ(vol.GenerateAlignmentMap(2, 0, 2, 0xFFFFFFFF), KX_OK);
        EXPECT_EQ(Moves(), c.want);
        ASSERT_NO_FATAL_FAILURE(Apply(c.chains, {}));
        EXPECT_EQ(vol.IsDataAligned(2, 0, 2, 31), 1);
    }
}

TEST_F(Alignment, PlanRefusals) {
    // A bad cluster where the new system area goes.
    ASSERT_NO_FATAL_FAILURE(Build(32, {{10, 11}}, {3}));
    ASSERT_NO_FATAL_FAILURE(NewMap());
    EXPECT_EQ(vol.GenerateAlignmentMap(2, 0, 6, 0xFFFFFFFF), FAT_ERR_BAD_SECTOR_SYSTEM);
    // Every group taken: the off-grid chain has nowhere to go.
    Chains full;
    for (u32 c = 2; c + 1 <= 9; c += 2) full.push_back({c, c + 1});
    full.push_back({10});  // past the last whole group
    ASSERT_NO_FATAL_FAILURE(Build(9, full));
    ASSERT_NO_FATAL_FAILURE(NewMap());
    EXPECT_EQ(vol.GenerateAlignmentMap(2, 0, 2, 0xFFFFFFFF), FAT_ERR_NO_FREE_CLUSTER);
}

// With no group free, the off-grid chain still gets one its own clusters
// leave: the executor moves it in two steps.
TEST_F(Alignment, PlanUsesAGroupStillToBeEmptiedWhenNoneIsFree) {
    ASSERT_NO_FATAL_FAILURE(Build(4, {{3, 4}}));
    ASSERT_NO_FATAL_FAILURE(NewMap());
    ASSERT_EQ(vol.GenerateAlignmentMap(2, 0, 2, 0xFFFFFFFF), KX_OK);
    EXPECT_EQ(Moves(), (std::map<u32, u32>{{3, 2}, {4, 3}}));
}

// Random fragmented FATs with bad clusters: once the plan is carried out,
// the check finds every chain on the grid and no cluster doubly used.
TEST_F(Alignment, CarriedOutPlansAreAligned) {
    std::mt19937 rng(7);
    for (u32 round = 0; round < 40; ++round) {
        const u32 clusters = 200, newSpc = round % 2 ? 4 : 2, firstAllowed = 2 + round % 9;
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<u32> free;
        for (u32 c = firstAllowed + 8; c <= clusters + 1; ++c) free.push_back(c);
        std::shuffle(free.begin(), free.end(), rng);
        std::vector<u32> bad{free.back()};
        free.pop_back();
        Chains chains;
        std::size_t used = 0;
        while (used + 12 < free.size() / 3) {
            std::size_t n = 1 + rng() % 9;
            std::vector<u32> c(free.begin() + used, free.begin() + used + n);
            if (rng() % 2) std::sort(c.begin(), c.end());
            chains.push_back(c);
            used += n;
        }
        ASSERT_NO_FATAL_FAILURE(Build(clusters, chains, bad));
        const u32 a = vol.FindOptimumAlignment(newSpc);
        EXPECT_EQ(vol.IsDataAligned(newSpc, static_cast<u16>(a), firstAllowed, clusters + 1), 0);
        ASSERT_NO_FATAL_FAILURE(NewMap());
        ASSERT_EQ(vol.GenerateAlignmentMap(newSpc, a, firstAllowed, clusters + 1), KX_OK);
        EXPECT_TRUE(vol.vars->moveMap->Ranked()) << "the plan's moves held as runs, not in a FAT-shaped map";
        ASSERT_NO_FATAL_FAILURE(Apply(chains, bad));
        EXPECT_EQ(vol.IsDataAligned(newSpc, static_cast<u16>(a), firstAllowed, clusters + 1), 1);
    }
}

TEST_F(Alignment, CheckFindsWhatIsOutOfPlace) {
    struct Case {
        const char* name;
        Chains chains;
        std::vector<u32> bad;
        u32 firstAllowed;
        int want;
    };
    const Case cases[] = {
        {"aligned", {{4, 5, 6}, {8}}, {}, 4, 1},
        {"second cluster out of step", {{4, 6}}, {}, 2, 0},
        {"data in the new system area", {{2, 3}}, {}, 4, 0},
        {"bad cluster alone in its group", {{4, 5}, {10, 11}}, {12}, 4, 1},
        {"bad cluster with data beside it", {{4, 5}, {12}}, {13}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Build(32, c.chains, c.bad));
        EXPECT_EQ(vol.IsDataAligned(2, 0, c.firstAllowed, 33), c.want);
    }
}

}  // namespace
