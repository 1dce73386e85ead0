// What engine start shows of an NTFS volume: its free sectors and the
// records in use, counted from its bitmaps.
#include "ntfs/ntfs_estimate.h"

#include "ntfs/ntfs_volume.h"

int ntfsEstimateFilesAndFreeSects(partition_info_tag* pi, u32* files, u32* freeSectors) {
    NTFS_VOLUME* vol = new NTFS_VOLUME(pi);
    if (!vol) return KX_ERR_NO_MEMORY;
    int r = vol->Init(0, 0, 0);
    if (r == KX_OK) {
        u64 free = u64{vol->CountFreeClusts()} * vol->sectorsPerCluster;
        *freeSectors = free > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(free);
        u32 records = vol->GetMftRecords();
        *files = records ? vol->mftBitmapMap->GetSetCount(0, records - 1, 0xFFFFFFFFu) : 0;
    }
    delete vol;
    return r;
}
