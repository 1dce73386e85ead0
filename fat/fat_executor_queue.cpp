// Filling the mover's queue: direct jobs, whole chain tails and cycles
// through temporaries, and the choice of temporaries.
#include "core/mover.h"
#include "core/statemap.h"
#include "fat/fat_blocks.h"
#include "fat/fat_executor.h"
#include "fat/fat_move_map.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;

}  // namespace

// Sources ascend within a batch; one that would take the batch's span past
// what the mover reads in place starts the next batch, so that the data
// stays where it was read instead of being copied out of the bounce buffer.
u32 EXECUTOR_FAT::QueueDirectJobs(u32* position, u32 lastCluster) {
    FAT_VARS* v = volume->vars;
    const u64 spanMost = MOVER_IN_PLACE_BYTES / v->bytesPerSect;
    u32 n = 0, first = 0;
    for (u32 s = moveMap->GetNextUsedCluster(*position < 2 ? 2 : *position); s != NONE && s <= lastCluster;
         s = moveMap->GetNextUsedCluster(s + 1)) {
        if (moved->IsSet(s)) continue;
        u32 d = moveMap->GetNextCluster(s);
        if (v->fat->GetNextCluster(d) != 0) continue;
        const u32 at = v->ClustToSect(s);
        if (n == 0) first = at;
        if ((n > 0 && u64{at} + v->sectsPerClust - first > spanMost) || !mover->QueueJob(at, v->ClustToSect(d), 0)) {
            *position = s;
            return n;
        }
        moved->Set(s);
        ++n;
    }
    *position = lastCluster + 1;
    return n;
}

// Free clusters outside the span of the destinations, from `from` on; none
// of them is or will be any move's destination.
u32 EXECUTOR_FAT::FreeOutsideDestinations(u32 from) {
    FAT_BLOCKS* fat = volume->vars->fat;
    u32 last = volume->vars->GetLastClust();
    if (from < 2) from = 2;
    if (from >= lowestDest && from <= highestDest) from = highestDest + 1;
    if (from > highestDest && from <= last) {
        u32 c = fat->GetNextFreeCluster(from);
        if (c != NONE && c <= last) return c;
        from = 2;
    }
    if (from < lowestDest) {
        u32 c = fat->GetNextFreeCluster(from);
        if (c != NONE && c < lowestDest && c <= last) return c;
    }
    return 0;
}

u32 EXECUTOR_FAT::CountTempClusts(u32 from, u32 to) {
    FAT_BLOCKS* fat = volume->vars->fat;
    u32 n = 0;
    if (from > highestDest) {
        if (from <= to) n = fat->CountFreeClusters(from, to);
        if (lowestDest > 2) n += fat->CountFreeClusters(2, lowestDest - 1);
    } else if (from < lowestDest) {
        n = fat->CountFreeClusters(from, lowestDest - 1);
    }
    return n;
}

// A temporary never falls between the lowest and the highest destination,
// so it is never the free end of a chain still to move. Chosen temporaries
// are reserved until their batch is done, so no two jobs share one.
u32 EXECUTOR_FAT::SelectTempClust(u32 from) {
    u32 c = FreeOutsideDestinations(from);
    if (c) volume->vars->fat->ReserveClusters(c, c);
    return c;
}

// Jobs are queued only for a walk that fits whole into the queue and the
// temporaries left: a chain's tail of at most that length, or a whole cycle.
// A walk cut short would end at a destination whose data was never read.
u32 EXECUTOR_FAT::QueueIndirectJobs(u32 lastCluster, INDIRECT_MOVES* moves) {
    FAT_VARS* v = volume->vars;
    u32 temps = CountTempClusts(highestDest + 1, lastCluster);
    u32 hint = highestDest;
    u32 count = 0;
    for (u32 k = moveMap->GetNextUsedCluster(2); k != NONE && k <= lastCluster; k = moveMap->GetNextUsedCluster(k + 1)) {
        u32 slots = mover->GetAvailableJobs();
        if (slots < longestKeptCycle || slots == 0 || temps == 0) break;
        if (moved->IsSet(k)) continue;
        u32 b = moveMap->GetNextCluster(k);
        if (moved->IsSet(b)) continue;
        u32 room = slots < temps ? slots : temps;

        // Length of the walk from b, and whether it comes back to b.
        u32 length = 0;
        bool cycle = false;
        for (u32 d = b, steps = 0; steps <= v->clusters; ++steps) {
            u32 e = moveMap->GetNextCluster(d);
            if (e == 0 || moved->IsSet(d)) break;
            ++length;
            d = e;
            if (d == b) {
                cycle = true;
                break;
            }
        }
        if (length == 0) continue;
        if (cycle && length > room) continue;
        u32 d = b;
        for (u32 skip = cycle || length <= room ? 0 : length - room; skip > 0; --skip) d = moveMap->GetNextCluster(d);

        // Every temporary of the walk is had before any of its jobs is queued.
        u32 n = cycle ? length : (length < room ? length : room);
        u32 had = 0;
        for (u32 c = d; had < n; ++had, c = moveMap->GetNextCluster(c)) {
            u32 t = SelectTempClust(hint + 1);
            if (t == 0) break;
            hint = t;
            moves[count + had] = INDIRECT_MOVES{c, t, moveMap->GetNextCluster(c)};
        }
        if (had < n) {
            ReleaseTemporaries(moves + count, had);
            break;
        }
        for (u32 i = 0; i < n; ++i) {
            const INDIRECT_MOVES& m = moves[count + i];
            mover->QueueJob(v->ClustToSect(m.source), v->ClustToSect(m.destination), v->ClustToSect(m.temporary));
            moved->Set(m.source);
        }
        temps -= n;
        count += n;
    }
    return count;
}
