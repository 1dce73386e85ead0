/*
 * Rejects null partitions, traces the drive letters and hands the copy to kxCopyPartition, whose
 * result goes back unchanged.
 */
#include "core/kxdebug.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"

KXRESULT enCopyPartition(partition_info_tag* source, partition_info_tag* freeRegion, u32 reserved, u32 testBadSectors,
                         char driveLetter) {
    if (!source || !freeRegion) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenCopyPartition (%c: --> %c: ...", source->driveLetter, driveLetter);
    return kxCopyPartition(source, freeRegion, reserved, testBadSectors, driveLetter);
}
