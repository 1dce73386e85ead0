/*
 * Rewrites one FAT entry, then rechecks the start mark of the cluster it used to link to.
 */
#include "fat/fat_blocks.h"
#include "fat_move_internal.h"

void FatSetEntry(FAT_BLOCKS* fat, u32 c, u32 value) {
    // Read first, since the write below replaces it.
    u32 old = fat->GetNextCluster(c);
    fat->SetNextCluster(c, value, 0);
    if (old >= 2 && old < FAT_MARK_FIRST && old < fat->entryCount && old != value && fat->startMap->IsSet(old) &&
        fat->usedMap->IsSet(old)) {
        fat->startMap->Clear(old);
        fat->GetPrevCluster(old);  // marks it again when nothing links to it
    }
}
