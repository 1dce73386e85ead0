/*
 * Retests the bad sectors of a FAT volume and rebuilds its bad marks from the result: clusters
 * that read again become free, those still failing stay marked. Other file systems are refused.
 */
#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "fat/fat_blocks.h"
#include "fat/fat_types.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

KXRESULT RetestFat(partition_info_tag* pi) {
    BAD_SECT_LIST stillBad;
    FAT_VOLUME vol(pi);
    int r = vol.Init();
    if (r == KX_OK) r = vol.RetestBadSectors(&stillBad);
    if (r != KX_OK) return static_cast<KXRESULT>(r);
    FAT_VARS* v = vol.vars;
    // Data clusters are numbered from 2, the last one included.
    for (u32 c = 2; c <= v->GetLastClust(); ++c)
        if (v->fat->GetNextCluster(c) == FAT_BAD) v->fat->SetNextCluster(c, FAT_FREE, 0);
    r = vol.MarkBadSectors(v, &stillBad);
    // Written only after the failing clusters are marked again; otherwise they would reach the
    // disk as free.
    if (r == KX_OK) r = vol.WriteFat(0);
    return static_cast<KXRESULT>(r);
}

}  // namespace

KXRESULT enRetestBadSectors(partition_info_tag* pi) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenRetestBadSectors (%c:) ...", pi->driveLetter);
    KXRESULT r = pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32 ? RetestFat(pi) : KX_ERR_NOT_SUPPORTED;
    enops::TraceExit("enRetestBadSectors", r);
    return r;
}
