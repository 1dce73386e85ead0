// Emptying a cluster range: the plan that sends every used cluster of the
// range to a free one outside it, and its execution.
#include "core/kxdebug.h"
#include "fat/fat_blocks.h"
#include "fat/fat_dir.h"
#include "fat/fat_executor.h"
#include "fat/fat_move.h"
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

int FAT_VOLUME::VacateMap(u32 first, u32 last) {
    if (!vars || !vars->fat || !vars->moveMap) return KX_ERR_BAD_ARGUMENT;
    if (last < first) return FAT_ERR_BAD_CLUSTER;
    if (first < 2) first = 2;
    if (last > vars->GetLastClust()) last = vars->GetLastClust();
    if (last < first) return KX_OK;

    FAT_BLOCKS* fat = vars->fat;
    u32 used = vars->CountUsedClusts(first, last) - vars->CountBadClusts(first, last);
    if (used > 0) {
        u32 outside = (first > 2 ? vars->CountFreeClusts(2, first - 1) : 0) +
                      (last < vars->GetLastClust() ? vars->CountFreeClusts(last + 1, vars->GetLastClust()) : 0);
        if (outside < used) return FAT_ERR_NO_FREE_CLUSTER;
    }
    vars->ReserveClusts(first, last);
    u32 search = first > 2 ? 2 : last + 1;
    for (u32 c = fat->GetNextUsedCluster(first); c != NONE && c <= last; c = fat->GetNextUsedCluster(c + 1)) {
        u32 entry = fat->GetNextCluster(c);
        if (FatIsBad(entry)) continue;
        u32 e = search <= vars->GetLastClust() ? fat->GetNextFreeCluster(search) : NONE;
        if (e == NONE || e > vars->GetLastClust()) {
            dprintf("Unexpected ERR_NO_DISK_SPACE\r\n");
            return FAT_ERR_NO_FREE_CLUSTER;
        }
        if (entry != 0) {
            vars->moveMap->SetNextCluster(c, e, 0);
            vars->ReserveClusts(e, e);
        }
        search = e + 1;
    }
    return KX_OK;
}

int FAT_VOLUME::Vacate(u32 first, u32 last) {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    delete vars->moveMap;
    vars->moveMap = new FAT_BLOCKS(vars->fatType == FAT_TYPE_32 ? FAT_TYPE_32 : FAT_TYPE_16, vars->clusters + 2);
    int r = vars->moveMap && vars->moveMap->Valid() ? static_cast<int>(vars->moveMap->MakeNewFat(1)) : KX_ERR_NO_MEMORY;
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
