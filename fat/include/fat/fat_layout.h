// The layout calculation of a FAT volume: how a partition of a given size,
// cluster size and root directory splits into reserved sectors, FAT copies,
// root directory and data clusters.
#pragma once

#include "core/kxtypes.h"

struct FAT_PARMS {
    u32 totalSects;     // in: sectors of the partition; out: sectors the layout uses
    u32 sectsPerFat;    // sectors of one FAT copy
    u32 rootEntries;    // root directory entries (0 for FAT32)
    u32 rootSects;      // sectors of the root directory (0 for FAT32)
    u32 firstDataSect;  // first sector of the data area, relative to the volume
    u32 dataSects;      // clusters * sectsPerClust
    u32 sectsPerClust;
    u32 clusters;       // data clusters; 0 when nothing fits
    u32 reservedSects;  // sectors before the first FAT
};

// Sectors of one FAT copy describing `clusters` clusters.
u32 CalculateSectsPerFat(u32 clusters, u32 bytesPerSect, int fat32);

// Sectors to add to dataStart so that it becomes congruent to alignBase
// modulo sectsPerClust.
u32 AlignFat(u32 alignBase, u32 dataStart, u32 sectsPerClust);

// The layout for a partition of totalSects sectors. alignBase 0: no data
// alignment. The root never ends up smaller than asked for, a FAT12/FAT16
// layout never gets 4085 or 4086 clusters, and the FAT always describes
// every cluster. Degenerate input (zero sizes) gives a layout of 0 clusters.
void CalculateFAT(u32 reservedSects, u32 bytesPerSect, u32 totalSects, u32 sectsPerClust, u32 alignBase,
                  u16 numFats, u16 rootEntries, int fat32, FAT_PARMS* out);
