// Checking a move map before anything moves: destinations, chains, cycles,
// and the cycles too long for the job queue broken through a free cluster.
#include "core/kxdebug.h"
#include "core/mover.h"
#include "core/statemap.h"
#include "fat/fat_blocks.h"
#include "fat/fat_dir.h"
#include "fat/fat_executor.h"
#include "fat/fat_move_map.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;

}  // namespace

int EXECUTOR_FAT::CheckMapIntegrity(u32 lastCluster) {
    FAT_BLOCKS* fat = volume->vars->fat;
    u32 capacity = mover->GetAvailableJobs();
    longestChain = longestKeptCycle = 0;
    lowestDest = 0xFFFFFFFFu;
    highestDest = 0;
    brokenCycles = 0;

    STATE_MAP dests;
    if (dests.Init(lastCluster + 1, 0) != KX_OK) return KX_ERR_NO_MEMORY;

    // Destinations: inside the volume, one source each, free unless they
    // move on themselves. A source holds data: a free one would move nothing
    // real, a bad one would hand its mark to a good cluster.
    for (u32 s = moveMap->GetNextUsedCluster(2); s != NONE && s <= lastCluster; s = moveMap->GetNextUsedCluster(s + 1)) {
        u32 d = moveMap->GetNextCluster(s);
        u32 own = fat->GetNextCluster(s);
        bool invalid = d < 2 || d > lastCluster || own == 0 || FatIsBad(own) || dests.IsSet(d) ||
                       (fat->GetNextCluster(d) != 0 && moveMap->GetNextCluster(d) == 0);
        if (invalid) {
            dprintf("CheckMapIntegrity - cluster %u cannot move to %u\n", static_cast<unsigned>(s),
                    static_cast<unsigned>(d));
            return FAT_ERR_BAD_MOVE_MAP;
        }
        dests.Set(d);
        if (d < lowestDest) lowestDest = d;
        if (d > highestDest) highestDest = d;
    }

    // Chains from their heads; what stays in the set lies on cycles.
    for (u32 s = moveMap->GetNextUsedCluster(2); s != NONE && s <= lastCluster; s = moveMap->GetNextUsedCluster(s + 1)) {
        if (dests.IsSet(s)) continue;
        u32 length = 0;
        for (u32 c = s, d; (d = moveMap->GetNextCluster(c)) != 0 && length <= lastCluster; c = d) {
            dests.Clear(d);
            ++length;
        }
        if (length > longestChain) longestChain = length;
    }

    for (u32 j = dests.GetNextSet(2); j != STATE_MAP_NONE; j = dests.GetNextSet(j + 1)) {
        u32 length = 0;
        u32 c = j;
        do {
            dests.Clear(c);
            ++length;
            c = moveMap->GetNextCluster(c);
        } while (c != j && c != 0 && length <= lastCluster);
        if (length <= capacity) {
            if (length > longestKeptCycle) longestKeptCycle = length;
            continue;
        }
        if (brokenCycles + 1 >= static_cast<s32>(EXECUTOR_BROKEN_CYCLE_SLOTS)) {
            dprintf("CheckMapIntegrity - too many cycles to break\n");
            return FAT_ERR_BAD_MOVE_MAP;
        }
        // The cycle becomes a chain that ends in a free cluster outside every
        // destination; once the map is empty that cluster moves on to j's
        // destination.
        u32 t = FreeOutsideDestinations(highestDest + 1);
        if (t == 0) {
            dprintf("CheckMapIntegrity - no free cluster to break a cycle of %u\n", static_cast<unsigned>(length));
            return FAT_ERR_NO_FREE_CLUSTER;
        }
        brokenTemps[brokenCycles] = t;
        brokenDests[brokenCycles] = moveMap->GetNextCluster(j);
        ++brokenCycles;
        moveMap->SetNextCluster(j, t);
        if (t > highestDest) highestDest = t;
        if (t < lowestDest) lowestDest = t;
        if (length > longestChain) longestChain = length;
    }
    if (longestKeptCycle > longestChain) longestChain = longestKeptCycle;
    return KX_OK;
}
