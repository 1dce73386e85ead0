// What every information record of a partition begins with: where it lies,
// in sectors and in cylinders, heads and sectors, on a disk of what
// geometry.
#pragma once

#include "core/kxpart.h"

struct fs_info_head_tag {
    u32 firstSector;
    u32 lastSector;
    u16 startCylinder, startHead, startSector;
    u16 endCylinder, endHead, endSector;
    u32 sectors;
    u16 diskCylinders, diskHeads, diskSectorsPerTrack;
};

// 0, or the conversion's error when the disk has no geometry.
KXRESULT kxFillInfoHead(const partition_info_tag* pi, fs_info_head_tag* head);
