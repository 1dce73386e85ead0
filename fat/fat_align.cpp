// Putting every chain on the grid of a larger cluster size: F consecutive
// old clusters become one new cluster, so each run of F clusters of a chain
// must start on a grid line and be contiguous.
#include <memory>
#include <vector>

#include "core/progress.h"
#include "core/statemap.h"
#include "fat/fat_blocks.h"
#include "fat/fat_move_map.h"
#include "fat_move_internal.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;

// Steps along chains with a bound, so that a damaged FAT cannot keep a walk
// going round a cycle.
class ChainWalk {
public:
    ChainWalk(FAT_VARS* v, u32 start) : v_(v), cur_(start), left_(v->clusters) {}
    u32 Current() const { return cur_; }
    bool Done() const { return cur_ == 0; }
    // The next cluster, or 0 at the chain's end or a broken link.
    u32 Step() {
        if (cur_ == 0) return 0;
        u32 n = v_->fat->GetNextCluster(cur_);
        cur_ = (left_-- == 0 || FatIsMark(n) || !v_->IsDataClust(n)) ? 0 : n;
        return cur_;
    }

private:
    FAT_VARS* v_;
    u32 cur_;
    u32 left_;
};

struct Grid {
    u32 f = 0, a = 0, limit = 0;
    bool BeginsGroup(u32 c) const { return c >= a + 2 && (c - a - 2) % f == 0; }
    u32 Group(u32 c) const { return (c - a - 2) / f; }
    u32 First(u32 g) const { return g * f + a + 2; }
};

// F, and the group limit L; false when the new size is no multiple of the
// old one above it or the alignment is no offset within a group.
bool MakeGrid(const FAT_VARS* v, u32 newSpc, u32 a, u32 lastAllowed, Grid* g) {
    if (!v || !v->fat || v->sectsPerClust == 0 || newSpc <= v->sectsPerClust || newSpc % v->sectsPerClust) return false;
    g->f = newSpc / v->sectsPerClust;
    if (a >= g->f || a >= v->clusters) return false;
    g->a = a;
    const u32 groups = (v->clusters - a) / g->f;
    g->limit = groups < lastAllowed ? groups : lastAllowed;
    return true;
}

}  // namespace

u32 FAT_VOLUME::FindOptimumAlignment(u32 newSpc) {
    if (!vars || !vars->fat || vars->sectsPerClust == 0 || newSpc <= vars->sectsPerClust) return 0;
    const u32 f = newSpc / vars->sectsPerClust, last = vars->GetLastClust();
    std::vector<u64> tally(f, 0);
    FAT_BLOCKS* fat = vars->fat;
    for (u32 s = fat->GetNextStartingCluster(2); s != NONE && s <= last; s = fat->GetNextStartingCluster(s + 1)) {
        ChainWalk w(vars, s);
        while (!w.Done()) {
            const u32 x = w.Current(), r = (x - 2) % f;
            if ((x - r - 2) / f >= (vars->clusters - r) / f) {
                for (u32 k = 0; k < f && !w.Done(); ++k) w.Step();
                continue;
            }
            ++tally[r];
            for (u32 k = 1; k < f; ++k) {
                if (w.Step() == 0) break;
                if (w.Current() == x + k) ++tally[r];
            }
            w.Step();
        }
    }
    u32 best = 0;
    for (u32 r = 1; r < f; ++r)
        if (tally[r] > tally[best]) best = r;
    return best;
}

int FAT_VOLUME::GenerateAlignmentMap(u32 newSpc, u32 a, u32 firstAllowed, u32 lastAllowed) {
    Grid grid;
    if (!vars || !vars->moveMap || !MakeGrid(vars, newSpc, a, lastAllowed, &grid)) return KX_ERR_BAD_ARGUMENT;
    FAT_BLOCKS* fat = vars->fat;
    MOVE_MAP* map = vars->moveMap;
    map->HoldUnordered();
    if (!map->Valid()) return KX_ERR_NO_MEMORY;
    const u32 f = grid.f, last = vars->GetLastClust(), limit = grid.limit;
    const u32 bits = (vars->clusters + 2) / f > limit ? (vars->clusters + 2) / f : limit;
    // taken: a chain holds the group, or nothing may go there (every blocked
    // group is also taken, so the search for a free group is one map).
    STATE_MAP taken, blocked;
    if (taken.Init(bits + 1, 0) != KX_OK || blocked.Init(bits + 1, 0) != KX_OK) return KX_ERR_NO_MEMORY;
    std::unique_ptr<PROGRESS> progress(new PROGRESS(PROGRESS_CANCEL_ALLOWED));
    if (!progress) return KX_ERR_NO_MEMORY;
    auto block = [&](u32 g) { taken.Set(g), blocked.Set(g); };

    for (u32 b = fat->GetNextBadCluster(a + 2); b != NONE && b < last; b = fat->GetNextBadCluster(b + 1))
        block(grid.Group(b));
    for (u32 c = a + 2; c < firstAllowed && c <= last; c += f) {
        if (blocked.IsSet(grid.Group(c))) return FAT_ERR_BAD_SECTOR_SYSTEM;
        block(grid.Group(c));
    }
    for (u64 c = u64{lastAllowed} + 1; c <= last; c += f)
        if (c >= a + 2) block(grid.Group(static_cast<u32>(c)));

    if (int r = progress->Update(10, 0)) return r;
    progress->SetRange(10, 40);
    const u32 chains = fat->CountClustChains(), tenth = chains / 10 ? chains / 10 : 1;
    auto keeps = [&](u32 x) { return grid.BeginsGroup(x) && grid.Group(x) < limit && !blocked.IsSet(grid.Group(x)); };
    // The next F - 1 clusters of the walk go to dest + 1 ... dest + F - 1.
    auto place = [&](ChainWalk& w, u32 dest) {
        for (u32 k = 1; k < f; ++k) {
            if (w.Step() == 0) return;
            if (w.Current() != dest + k) map->SetNextCluster(w.Current(), dest + k);
        }
        w.Step();
    };

    u32 done = 0, need = 0;  // need: the groups the second pass gives out
    for (u32 s = fat->GetNextStartingCluster(2); s != NONE && s <= last; s = fat->GetNextStartingCluster(s + 1)) {
        ChainWalk w(vars, s);
        while (!w.Done()) {
            const u32 x = w.Current();
            if (keeps(x)) {
                taken.Set(grid.Group(x));
                place(w, x);
            } else {
                ++need;
                for (u32 k = 0; k < f && !w.Done(); ++k) w.Step();
            }
        }
        if (++done % tenth == 0)
            if (int r = progress->Update(done, chains)) return r;
    }
    if (int r = progress->Update(100, 0)) return r;

    // A group whose clusters are all free now takes its pair at once; one
    // whose clusters are still to move out makes a chain of passes, each
    // reading its sources again through the gaps. Those come last.
    STATE_MAP occupied;
    if (occupied.Init(bits + 1, 0) != KX_OK) return KX_ERR_NO_MEMORY;
    for (u32 c = fat->GetNextUsedCluster(a + 2); c != NONE && c <= last; c = fat->GetNextUsedCluster(c + 1)) {
        const u32 g = grid.Group(c);
        occupied.Set(g);
        c = grid.First(g) + f - 1;  // the rest of the group tells nothing more
    }
    for (u32 g = taken.GetNextSet(0); g != STATE_MAP_NONE; g = taken.GetNextSet(g + 1)) occupied.Set(g);

    // Each stretch of free groups costs a write per batch that reaches it,
    // so the pairs go, in ascending order, to the stretches of the shortest
    // length whose stretches and the longer ones hold them all; the shorter
    // stretches are left alone.
    auto stretchEnd = [&](u32 g) {
        const u32 e = occupied.GetNextSet(g);
        return e == STATE_MAP_NONE || e > limit ? limit : e;
    };
    constexpr u32 LONGEST = 64;  // longer stretches count as this long
    u64 supply[LONGEST + 1] = {};
    for (u32 g = occupied.GetNextClear(0); g != STATE_MAP_NONE && g < limit;) {
        const u32 e = stretchEnd(g);
        supply[e - g < LONGEST ? e - g : LONGEST] += e - g;
        g = e < limit ? occupied.GetNextClear(e) : STATE_MAP_NONE;
    }
    const u32 shortest = FatShortestRunFilled(supply, LONGEST, need);
    u32 stretchLeft = 0;  // groups left in the stretch the cursor is in
    u32 needLeft = need;  // groups still to place, the one asking included
    // A group a chain's end leaves partial is written short of its place: in
    // a stretch that the groups still to place fill, it takes the last free
    // group, so that its unwritten clusters end the stretch's write instead
    // of splitting it in two.
    auto freeGroup = [&](u32* hint, u32* spent, bool partial) -> u32 {
        for (;;) {
            const u32 g = stretchLeft ? *spent : occupied.GetNextClear(*spent);
            if (g == STATE_MAP_NONE || g >= limit) break;
            if (!stretchLeft) {
                const u32 e = stretchEnd(g);
                if (e - g < shortest) {
                    *spent = e;
                    continue;
                }
                stretchLeft = e - g;
            }
            if (partial && stretchLeft >= 2 && needLeft >= stretchLeft) {
                *spent = g;  // the cursor goes on from g
                return g + --stretchLeft;
            }
            --stretchLeft;
            *spent = g + 1;
            return g;
        }
        const u32 g = taken.GetNextClear(*hint);
        if (g != STATE_MAP_NONE) *hint = g + 1;
        return g;
    };

    progress->SetRange(40, 100);
    u32 hint = 0, spent = 0;
    done = 0;
    for (u32 s = fat->GetNextStartingCluster(2); s != NONE && s <= last; s = fat->GetNextStartingCluster(s + 1)) {
        ChainWalk w(vars, s);
        while (!w.Done()) {
            const u32 x = w.Current();
            if (keeps(x)) {  // pass 1 kept it
                for (u32 k = 0; k < f && !w.Done(); ++k) w.Step();
                continue;
            }
            ChainWalk ahead = w;
            u32 length = 1;
            while (length < f && ahead.Step() != 0) ++length;
            const u32 g = freeGroup(&hint, &spent, length < f);
            if (g == STATE_MAP_NONE || g >= limit) return FAT_ERR_NO_FREE_CLUSTER;
            if (needLeft > 0) --needLeft;
            taken.Set(g);
            occupied.Set(g);
            const u32 m = grid.First(g);
            if (x != m) map->SetNextCluster(x, m);
            place(w, m);
        }
        if (++done % tenth == 0)
            if (int r = progress->Update(done, chains)) return r;
    }
    if (int r = progress->Update(100, 0)) return r;
    if (!map->Valid()) return KX_ERR_NO_MEMORY;
    return progress->Done();
}

int FAT_VOLUME::IsDataAligned(u32 newSpc, u16 a, u32 firstAllowed, u32 lastAllowed) {
    const u32 last = vars ? vars->GetLastClust() : 0;
    if (lastAllowed > last) lastAllowed = last;
    Grid grid;
    if (!MakeGrid(vars, newSpc, a, lastAllowed, &grid)) return 0;
    FAT_BLOCKS* fat = vars->fat;
    for (u32 s = fat->GetNextStartingCluster(2); s != NONE && s <= last; s = fat->GetNextStartingCluster(s + 1)) {
        ChainWalk w(vars, s);
        for (u32 k = 0; !w.Done(); ++k, w.Step()) {
            const u32 x = w.Current();
            if (x < a + 2u || (x - a - 2) % grid.f != k % grid.f || grid.Group(x) >= grid.limit) return 0;
        }
    }
    const u32 used = fat->GetNextUsedCluster(2);
    if (used != NONE && used < firstAllowed) return 0;
    // The group of a bad cluster must hold nothing else; groups from the
    // limit on are never used, so only those below it are examined.
    for (u32 b = fat->GetNextBadCluster(firstAllowed); b != NONE && b < lastAllowed; b = fat->GetNextBadCluster(b + 1)) {
        const u32 off = b >= a + 2u ? (b - a - 2) % grid.f : 0;
        const u32 first = b - off >= 2 ? b - off : 2;
        if (b >= a + 2u && grid.Group(b) >= grid.limit) continue;
        for (u32 c = first; c < first + grid.f && c <= last; ++c) {
            const u32 e = fat->GetNextCluster(c);
            if (e != 0 && !FatIsBad(e)) return 0;
        }
    }
    return 1;
}
