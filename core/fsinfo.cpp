/*
 * Describes where a partition lies, by sector number and by disk geometry.
 */
#include "core/fsinfo.h"

#include "core/chs.h"

KXRESULT kxFillInfoHead(const partition_info_tag* pi, fs_info_head_tag* h) {
    const disk_info_tag* di = pi->disk;
    h->firstSector = pi->startSector;
    // Inclusive: start 63 with 100 sectors ends at 162.
    h->lastSector = pi->startSector + pi->sectorCount - 1;
    h->sectors = pi->sectorCount;
    h->diskCylinders = di->cylinders;
    h->diskHeads = di->heads;
    h->diskSectorsPerTrack = di->sectorsPerTrack;
    // A failure here leaves the end address unwritten.
    if (KXRESULT r = kxLog2Chs(h->firstSector, di, &h->startCylinder, &h->startHead, &h->startSector)) return r;
    return kxLog2Chs(h->lastSector, di, &h->endCylinder, &h->endHead, &h->endSector);
}
