// The move map against a FAT_BLOCKS fed the same entries: every lookup the
// executor makes must give what the FAT-shaped map gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fat/fat_blocks.h"
#include "fat/fat_move_map.h"
#include "fat_plan_fixture.h"

namespace {

using Pairs = std::vector<std::pair<u32, u32>>;

class BothMaps {
public:
    explicit BothMaps(u32 entries) : entries_(entries), map_(entries), old_(FAT_TYPE_32, entries) {
        EXPECT_TRUE(map_.Valid());
        EXPECT_EQ(old_.MakeNewFat(1), KX_OK);
    }
    void Set(u32 c, u32 v) {
        map_.SetNextCluster(c, v);
        old_.SetNextCluster(c, v, 0);
    }
    void Range(const Pairs& pairs) {
        map_.BeginRange();
        for (auto [s, d] : pairs) Set(s, d);
    }
    // The first lookup that differs, or "".
    std::string Difference() {
        for (u32 c = 0; c < entries_; ++c) {
            if (map_.GetNextCluster(c) != old_.GetNextCluster(c))
                return "next " + std::to_string(c) + ": " + std::to_string(map_.GetNextCluster(c)) + " for " +
                       std::to_string(old_.GetNextCluster(c));
            if (map_.GetPrevCluster(c) != old_.GetPrevCluster(c))
                return "prev " + std::to_string(c) + ": " + std::to_string(map_.GetPrevCluster(c)) + " for " +
                       std::to_string(old_.GetPrevCluster(c));
            if (c >= 2 && map_.GetNextUsedCluster(c) != old_.GetNextUsedCluster(c))
                return "next used " + std::to_string(c);
        }
        // Descending, each lookup starts afresh instead of from the last one.
        for (u32 c = entries_; c-- > 0;)
            if (map_.GetNextCluster(c) != old_.GetNextCluster(c)) return "next, descending, " + std::to_string(c);
        // A lookup may step on from the one before it: every order of them,
        // one after the other, so that each starts where the last one left.
        for (const auto& [name, order] : Orders()) {
            for (u32 c : order) {
                if (map_.GetNextCluster(c) != old_.GetNextCluster(c))
                    return "next, " + name + ", " + std::to_string(c);
                if (map_.GetPrevCluster(c) != old_.GetPrevCluster(c))
                    return "prev, " + name + ", " + std::to_string(c);
            }
        }
        for (u32 a : {2u, entries_ / 3, entries_ - 1})
            for (u32 b : {a, entries_ / 2, entries_ - 1, entries_ + 5})
                if (map_.CountUsedClusters(a, b) != old_.CountUsedClusters(a, b))
                    return "count " + std::to_string(a) + ".." + std::to_string(b);
        return "";
    }
    MOVE_MAP& Map() { return map_; }

private:
    std::vector<std::pair<std::string, std::vector<u32>>> Orders() const {
        std::vector<std::pair<std::string, std::vector<u32>>> out;
        for (u32 step : {1u, 2u, 3u, 63u, 64u, 65u, 130u}) {
            std::vector<u32> o;
            for (u32 c = 0; c < entries_; c += step) o.push_back(c);
            out.emplace_back("ascending by " + std::to_string(step), o);
        }
        std::vector<u32> back, twice, zigzag, runs;
        for (u32 c = entries_; c-- > 0;) back.push_back(c);
        out.emplace_back("descending", back);
        // Each cluster, then the one before it, then two on.
        for (u32 c = 1; c < entries_; c += 2) zigzag.insert(zigzag.end(), {c, c - 1});
        out.emplace_back("pairs reversed", zigzag);
        // The same cluster twice, then one word on and back into the word before.
        for (u32 c = 0; c + 64 < entries_; c += 37) twice.insert(twice.end(), {c, c, c + 64, c + 1});
        out.emplace_back("a word on and back", twice);
        // Ascending runs that start lower than where the last one ended.
        for (u32 c = 0; c + 100 < entries_; c += 90)
            for (u32 k = 0; k < 100; k += 7) runs.push_back(c + k);
        out.emplace_back("overlapping runs", runs);
        std::vector<u32> shuffled(entries_);
        for (u32 c = 0; c < entries_; ++c) shuffled[c] = c;
        std::mt19937 rng(entries_);
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        out.emplace_back("random", shuffled);
        return out;
    }

    u32 entries_;
    MOVE_MAP map_;
    FAT_BLOCKS old_;
};

// count sources from `from` (every `step`th, `skip` of each 10 left out) to
// destinations from `to` with `gap` clusters between pieces of `piece`.
Pairs Spread(u32 from, u32 count, u32 to, u32 piece = 0, u32 gap = 0, u32 skip = 0) {
    Pairs out;
    u32 s = from, d = to;
    for (u32 k = 0; k < count; ++s) {
        if (skip && s % 10 < skip) continue;
        out.push_back({s, d++});
        ++k;
        if (piece && k % piece == 0) d += gap;
    }
    return out;
}

struct MapCase {
    const char* name;
    u32 entries;
    std::vector<Pairs> ranges;
};

const std::vector<MapCase>& MapCases() {
    static const std::vector<MapCase> cases = {
        {"empty", 600, {}},
        {"one run", 600, {Spread(400, 120, 20)}},
        {"sources split by bad clusters, destinations by reserved ones", 3000, {Spread(1500, 900, 10, 37, 5, 3)}},
        {"the last cluster moves and is moved to", 1100, {{{2, 1099}}, {{1099, 2}}}},
        {"every cluster of the upper half", 5002, {Spread(2503, 2499, 2)}},
        {"head and tail ranges", 9000, {Spread(8000, 999, 3000, 100, 11), Spread(2, 900, 1200, 7, 1)}},
        {"destinations far apart", 70000, {Spread(69000, 90, 10, 1, 700)}},
    };
    return cases;
}

TEST(MoveMap, LooksUpAsTheFatShapedMap) {
    for (const MapCase& c : MapCases()) {
        SCOPED_TRACE(c.name);
        BothMaps m(c.entries);
        for (const Pairs& r : c.ranges) m.Range(r);
        EXPECT_TRUE(m.Map().Ranked()) << "ascending ranges are held as bit maps";
        EXPECT_EQ(m.Difference(), "");
    }
}

// The executor's edits over `moves`, each compared with the plain map: the
// first source cleared, the middle one sent through a temporary (a cluster
// `used` does not hold) and on, the last one sent elsewhere and back.
void CheckEdits(BothMaps& m, const Pairs& moves, std::set<u32> used, bool clearTemporary) {
    u32 temp = 2;
    auto freeCluster = [&] {
        while (used.count(temp)) ++temp;
        used.insert(temp);
        return temp;
    };
    m.Set(moves.front().first, 0);
    EXPECT_EQ(m.Difference(), "") << "cleared";
    if (moves.size() > 2) {
        const auto [s, d] = moves[moves.size() / 2];
        const u32 t = freeCluster();
        m.Set(s, t);
        EXPECT_EQ(m.Difference(), "") << "source to temporary";
        m.Set(s, 0);
        m.Set(t, d);
        EXPECT_EQ(m.Difference(), "") << "temporary to destination";
        if (clearTemporary) m.Set(t, 0);
    }
    const auto [s, d] = moves.back();
    m.Set(s, freeCluster());
    m.Set(s, d);
    EXPECT_EQ(m.Difference(), "") << "edited back";
}

// The executor's edits: a source cleared once moved, a source sent to a
// temporary and the temporary on to the destination, a cycle's first cluster
// sent elsewhere.
TEST(MoveMap, EditsOverTheRangesLookUpAsTheFatShapedMap) {
    for (const MapCase& c : MapCases()) {
        if (c.ranges.empty()) continue;
        SCOPED_TRACE(c.name);
        BothMaps m(c.entries);
        for (const Pairs& r : c.ranges) m.Range(r);
        std::set<u32> used;
        for (const Pairs& r : c.ranges)
            for (auto [s, d] : r) used.insert(s), used.insert(d);
        CheckEdits(m, c.ranges.front(), std::move(used), true);
        EXPECT_TRUE(m.Map().Ranked());
    }
}

// Moves in no order, cleared and set again, past the bound of edits: the map
// leaves its bit maps for a FAT_BLOCKS and keeps every entry.
TEST(MoveMap, UnorderedMovesKeepEveryEntryPastTheBoundOfEdits) {
    const u32 entries = 40000;
    BothMaps m(entries);
    std::mt19937 rng(19);
    std::vector<u32> dests(entries - 2);
    for (u32 i = 0; i < dests.size(); ++i) dests[i] = i + 2;
    std::shuffle(dests.begin(), dests.end(), rng);
    m.Range(Spread(30000, 500, 100));
    EXPECT_EQ(m.Difference(), "");
    u32 next = 0;
    std::set<u32> taken;
    for (auto [s, d] : Spread(30000, 500, 100)) taken.insert(d);
    bool wentGeneral = false;
    for (u32 i = 0; i < 2 * MOVE_MAP_EDITS; ++i) {
        const u32 c = 2 + rng() % 20000;
        while (taken.count(dests[next])) ++next;
        const u32 d = dests[next++];
        taken.insert(d);
        m.Set(c, d);
        if (i % 7 == 0) m.Set(2 + rng() % 20000, 0);
        if (i == MOVE_MAP_EDITS / 2) {
            EXPECT_EQ(m.Difference(), "") << "edits below the bound";
        }
        if (!m.Map().Ranked()) wentGeneral = true;
    }
    EXPECT_TRUE(wentGeneral);
    EXPECT_TRUE(m.Map().Valid());
    EXPECT_EQ(m.Difference(), "");
}

// Plans whose moves follow no order, as the cluster-size change stores them:
// pieces of chains in the order they are walked. The map holds them as runs
// and must look up as the FAT-shaped map fed the same moves, before and after
// the executor's edits.
struct UnorderedCase {
    const char* name;
    u32 entries;
    Pairs moves;  // in the order stored
    u32 runs;     // runs held once sorted and joined (a lookup sorts them)
};

Pairs Concat(std::initializer_list<Pairs> parts) {
    Pairs out;
    for (const Pairs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<UnorderedCase>& UnorderedCases() {
    static const std::vector<UnorderedCase> cases = {
        {"one piece", 600, Spread(400, 40, 20), 1},
        // Later pieces lie below earlier ones, their destinations above.
        {"pieces descending, destinations ascending", 3000,
         Concat({Spread(2000, 8, 100), Spread(1500, 8, 108), Spread(900, 8, 116), Spread(300, 8, 124)}), 4},
        // Stored apart, the two halves continue each other: one run.
        {"a run stored in two halves out of order", 1000, Concat({Spread(520, 10, 60), Spread(500, 20, 40)}), 1},
        // Every second cluster, each to a place of its own: runs of one.
        {"single clusters both ways", 2000, Pairs{{1001, 3}, {11, 1500}, {1003, 4}, {13, 1502}, {15, 1504}}, 5},
        // The last cluster is a source and a destination.
        {"ends of the volume", 1100, Pairs{{1099, 2}, {2, 1099}, {3, 1098}}, 3},
        {"many short pieces shuffled", 20000, {}, 1500},
    };
    return cases;
}

Pairs Shuffled(u32 entries, u32 pieces, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u32> order(pieces);
    for (u32 i = 0; i < pieces; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    Pairs out;
    // Piece i: sources 4i+2..4i+4 in the lower half, destinations in the
    // upper half in the order the pieces are stored.
    u32 d = entries / 2;
    for (u32 i : order)
        for (u32 k = 0; k < 3; ++k) out.push_back({4 * i + 2 + k, d++});
    return out;
}

TEST(MoveMap, UnorderedPlansLookUpAsTheFatShapedMap) {
    for (const UnorderedCase& c : UnorderedCases()) {
        SCOPED_TRACE(c.name);
        const Pairs moves = c.moves.empty() ? Shuffled(c.entries, 1500, 5) : c.moves;
        BothMaps m(c.entries);
        m.Map().HoldUnordered();
        for (auto [s, d] : moves) m.Set(s, d);
        EXPECT_EQ(m.Difference(), "");
        EXPECT_TRUE(m.Map().Ranked()) << "held as runs, not in a FAT_BLOCKS";
        EXPECT_EQ(m.Map().RunCount(), c.runs);

        // The executor's edits: moved and cleared, through a temporary and
        // on, a source sent elsewhere and back.
        std::set<u32> used;
        for (auto [s, d] : moves) used.insert(s), used.insert(d);
        CheckEdits(m, moves, std::move(used), false);
    }
}

// Before any lookup: a source stored twice (the second wins) and a source
// cleared and stored again; neither may leave a run that still names the
// old destination.
TEST(MoveMap, UnorderedSourceStoredAgainBeforeTheFirstLookup) {
    BothMaps m(800);
    m.Map().HoldUnordered();
    for (auto [s, d] : Spread(100, 10, 500)) m.Set(s, d);
    m.Set(104, 700);
    m.Set(107, 0);
    m.Set(107, 701);
    m.Set(109, 0);
    EXPECT_EQ(m.Difference(), "");
}

// Runs of one cluster each past the bound of a FAT's size: the map moves into
// a FAT_BLOCKS and keeps every entry; one that held ranges first goes there at once.
TEST(MoveMap, UnorderedPastTheBoundOfRunsOrAfterRangesIsFatShaped) {
    {
        const u32 entries = 4000;
        BothMaps m(entries);
        m.Map().HoldUnordered();
        // Sources ascending by two, destinations descending: no two join.
        for (u32 k = 0; k < entries / 2 - 2; ++k) m.Set(2 + 2 * k, entries - 1 - 2 * k);
        EXPECT_FALSE(m.Map().Ranked());
        EXPECT_TRUE(m.Map().Valid());
        EXPECT_EQ(m.Difference(), "");
    }
    {
        BothMaps m(3000);
        m.Range(Spread(1500, 100, 10));
        m.Map().HoldUnordered();
        EXPECT_FALSE(m.Map().Ranked());
        m.Set(20, 2900);
        m.Set(2, 2901);
        EXPECT_EQ(m.Difference(), "");
    }
}

using fattest::Chains;
using fattest::InMemoryFat;

class VacatedMap : public InMemoryFat {};

// The plan that empties a range stores its moves ascending, so the shrink's
// map stays a bit map of clusters whatever the holes and bad clusters.
TEST_F(VacatedMap, ThePlanThatEmptiesARangeIsHeldAsBitMaps) {
    Build(400, {{300, 301, 302, 350, 351}, {303, 399, 304}, {10, 11}, {12, 360}}, {305, 20, 21});
    NewMap();
    ASSERT_EQ(vol.VacateMap(300, 401), KX_OK);
    EXPECT_TRUE(vol.vars->moveMap->Ranked());
    std::map<u32, u32> moves = Moves();
    EXPECT_EQ(moves.size(), 9u);
    u32 lastDest = 0;
    for (auto [s, d] : moves) {
        EXPECT_GT(d, lastDest) << s;
        EXPECT_LT(d, 300u);
        EXPECT_EQ(vol.vars->moveMap->GetPrevCluster(d), s);
        lastDest = d;
    }
    EXPECT_EQ(moves.count(305), 0u) << "a bad cluster stays";
}

}  // namespace
