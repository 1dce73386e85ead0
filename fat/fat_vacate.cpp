// Emptying a cluster range: the plan that sends every used cluster of the
// range to a free one outside it, and its execution.
#include <algorithm>
#include <new>

#include "core/kxdebug.h"
#include "fat/fat_blocks.h"
#include "fat/fat_dir.h"
#include "fat/fat_executor.h"
#include "fat/fat_move.h"
#include "fat/fat_move_map.h"
#include "fat_move_internal.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;

}  // namespace

int FAT_VOLUME::ExecuteMap() {
    EXECUTOR_FAT* executor = new EXECUTOR_FAT;
    if (!executor) return KX_ERR_NO_MEMORY;
    int r = executor->Init(this);
    if (r == KX_OK) r = executor->Execute(1);
    executor->UnInit();
    delete executor;
    return r;
}

namespace {

// Hole lengths counted one by one up to this; longer ones share the last count.
constexpr u32 HOLE_LENGTHS = 256;

// The shortest free run outside [first, last] that the plan still fills for
// the `used` clusters of the range.
u32 ShortestHoleFilled(FAT_BLOCKS* fat, u32 lastCluster, u32 first, u32 last, u32 used) {
    u64 held[HOLE_LENGTHS + 1] = {};
    for (u32 c = fat->GetNextFreeCluster(2); c != NONE && c <= lastCluster;) {
        const u32 end = std::min(fat->GetFreeRunEnd(c), lastCluster + 1);
        if (c < first || c > last) held[std::min(end - c, HOLE_LENGTHS)] += end - c;
        if (end > lastCluster) break;
        c = fat->GetNextFreeCluster(end);
    }
    return FatShortestRunFilled(held, HOLE_LENGTHS, used);
}

}  // namespace

int FAT_VOLUME::VacateMap(u32 first, u32 last) {
    if (!vars || !vars->fat || !vars->moveMap) return KX_ERR_BAD_ARGUMENT;
    if (last < first) return FAT_ERR_BAD_CLUSTER;
    if (first < 2) first = 2;
    if (last > vars->GetLastClust()) last = vars->GetLastClust();
    if (last < first) return KX_OK;

    FAT_BLOCKS* fat = vars->fat;
    const u32 lastCluster = vars->GetLastClust();
    u32 used = vars->CountUsedClusts(first, last) - vars->CountBadClusts(first, last);
    if (used > 0) {
        u32 outside = (first > 2 ? vars->CountFreeClusts(2, first - 1) : 0) +
                      (last < lastCluster ? vars->CountFreeClusts(last + 1, lastCluster) : 0);
        if (outside < used) return FAT_ERR_NO_FREE_CLUSTER;
    }
    vars->ReserveClusts(first, last);
    const u32 shortest = used > 0 ? ShortestHoleFilled(fat, lastCluster, first, last, used) : 1;
    // Destinations ascend through the runs chosen, so a chain's clusters
    // keep their order; `holeEnd` closes the run being filled.
    u32 search = first > 2 ? 2 : last + 1;
    u32 holeEnd = 0;
    vars->moveMap->BeginRange();
    for (u32 c = fat->GetNextUsedCluster(first); c != NONE && c <= last; c = fat->GetNextUsedCluster(c + 1)) {
        u32 entry = fat->GetNextCluster(c);
        if (FatIsBad(entry)) continue;
        u32 e = search < holeEnd ? search : NONE;
        while (e == NONE && search <= lastCluster) {
            const u32 f = fat->GetNextFreeCluster(search);
            if (f == NONE || f > lastCluster) break;
            const u32 end = std::min(fat->GetFreeRunEnd(f), lastCluster + 1);
            if (end - f >= shortest) {
                e = f;
                holeEnd = end;
            }
            search = end;
        }
        if (e == NONE || e > lastCluster) {
            dprintf("Unexpected ERR_NO_DISK_SPACE\r\n");
            return FAT_ERR_NO_FREE_CLUSTER;
        }
        if (entry != 0) {
            vars->moveMap->SetNextCluster(c, e);
            vars->ReserveClusts(e, e);
        }
        search = e + 1;
    }
    return vars->moveMap->Valid() ? KX_OK : KX_ERR_NO_MEMORY;
}

int FAT_VOLUME::Vacate(u32 first, u32 last) {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    delete vars->moveMap;
    vars->moveMap = new (std::nothrow) MOVE_MAP(vars->clusters + 2);
    int r = vars->moveMap && vars->moveMap->Valid() ? KX_OK : KX_ERR_NO_MEMORY;
    if (r == KX_OK) r = VacateMap(first, last);
    if (r == KX_OK) r = ExecuteMap();
    // The range and the destinations the plan held back are given free.
    vars->AllowClusts(2, vars->GetLastClust());
    if (r == KX_OK) {
        u32 a = first < 2 ? 2 : first, b = last > vars->GetLastClust() ? vars->GetLastClust() : last;
        // A bad cluster stays where it is: only data left behind counts.
        if (a <= b && vars->CountUsedClusts(a, b) > vars->CountBadClusts(a, b)) r = FAT_ERR_VACATE_LEFT;
    }
    delete vars->moveMap;
    vars->moveMap = nullptr;
    return r;
}
