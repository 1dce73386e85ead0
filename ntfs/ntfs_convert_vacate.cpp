// Clusters of the FAT volume that lie where NTFS keeps fixed structures
// ($Boot's first sixteen sectors, the backup boot sector in the last) are
// moved to free clusters by the FAT engine's own mover before anything of
// NTFS is written: a cut in any step of that move leaves a FAT volume the
// engine's next start makes whole.
#include <memory>

#include "core/progress.h"
#include "fat/fat_volume.h"
#include "fat/fat_vars.h"
#include "ntfs_convert_internal.h"

namespace {

constexpr u32 kBootSectors = 16;

bool Holds(const FAT_TREE& t, u32 from, u32 to, u8 state) {
    for (u32 s = from; s < to && s < t.sectors.size(); ++s)
        if (t.sectors[s] == state) return true;
    return false;
}

}  // namespace

FIXED_PLACES InTheWay(const FAT_TREE& t) {
    FIXED_PLACES p;
    const u32 last = static_cast<u32>(t.sectors.size()) - 1;
    const u32 spc = t.sectorsPerCluster;
    if (!spc) return p;
    if (t.firstDataSect < kBootSectors) {
        // The clusters that reach into the first sixteen sectors.
        u32 to = t.firstDataSect + (kBootSectors - t.firstDataSect + spc - 1) / spc * spc;
        p.lowBad = Holds(t, t.firstDataSect, to, FAT_SECT_BAD);
        p.low = Holds(t, t.firstDataSect, kBootSectors, FAT_SECT_DATA);
        p.lowClusters = (to - t.firstDataSect) / spc;
        if (p.low) p.sectors += to - t.firstDataSect;
    }
    if (last >= t.firstDataSect && t.sectors[last] != FAT_SECT_FREE) {
        u32 cluster = (last - t.firstDataSect) / spc + 2;
        p.lastBad = t.sectors[last] == FAT_SECT_BAD;
        p.lastCluster = cluster;
        p.sectors += spc;
    }
    return p;
}

int MoveOutOfTheWay(partition_info_tag* pi, const FIXED_PLACES& p) {
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(1022);
    int r = KX_OK;
    {
        std::unique_ptr<FAT_VOLUME> volume(new FAT_VOLUME(pi));
        r = volume->Init();
        // Each step under the FAT's protection: a cut inside one leaves the
        // partition hidden with its note, which the engine's next start
        // puts right; the copies of the FAT never disagree unnoticed.
        volume->protectFat = 1;
        // The last cluster first: its new place may be a low one, which
        // the second step empties again towards higher clusters.
        if (r == KX_OK && p.lastCluster) r = volume->Vacate(p.lastCluster, p.lastCluster);
        if (r == KX_OK && p.low) r = volume->Vacate(2, p.lowClusters + 1);
    }
    int done = scope.Done();
    return r != KX_OK ? r : done;
}
