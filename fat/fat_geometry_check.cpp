// Before a layout change commits: every used cluster of the old layout must
// have its place in the new one, so that nothing after the commit can find
// data it cannot carry over.
#include "core/kxdebug.h"
#include "fat/fat_blocks.h"
#include "fat/fat_move.h"
#include "fat_geometry_internal.h"

int FatCheckNewLayout(FAT_VOLUME* v, FAT_VARS* nv) {
    FAT_VARS* ov = v->vars;
    if (!ov || !ov->fat || !nv) return KX_ERR_BAD_ARGUMENT;
    const u64 newStart = nv->FirstDataSect();
    const u64 newEnd = newStart + u64{nv->clusters} * nv->sectsPerClust;
    const u32 f = nv->sectsPerClust > ov->sectsPerClust ? nv->sectsPerClust / ov->sectsPerClust : 0;
    const u32 last = ov->GetLastClust();
    FAT_BLOCKS* fat = ov->fat;
    for (u32 c = fat->GetNextUsedCluster(2); c != 0xFFFFFFFFu && c <= last; c = fat->GetNextUsedCluster(c + 1)) {
        const u32 e = fat->GetNextCluster(c);
        const u64 s = ov->ClustToSect(c);
        if (FatIsBad(e)) {
            // A bad cluster in the new system area is refused earlier; past
            // the new end it is simply left behind.
            continue;
        }
        if (s < newStart || s + ov->sectsPerClust > newEnd) {
            dprintf("ChangeGeometry: cluster %u lies outside the new data area\n", static_cast<unsigned>(c));
            return FAT_ERR_VACATE_LEFT;
        }
        if (f) {
            // Inside a group a chain runs on cluster by cluster; a group
            // with a bad cluster holds nothing else.
            const u32 n = v->XlatClust(nv, c);
            const u32 groupFirst = ov->SectToClust(nv->ClustToSect(n));
            if (c != groupFirst && fat->GetNextCluster(c - 1) != c) {
                dprintf("ChangeGeometry: cluster %u is out of line with the new grid\n", static_cast<unsigned>(c));
                return FAT_ERR_NOT_ALIGNED;
            }
            for (u32 k = 0; k < f && groupFirst + k <= last; ++k)
                if (groupFirst + k >= 2 && FatIsBad(fat->GetNextCluster(groupFirst + k))) return FAT_ERR_DATA_IN_BAD;
        }
    }
    return KX_OK;
}
