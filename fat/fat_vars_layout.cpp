// FAT_VARS::CalculateVars: a new layout for a partition.
#include <algorithm>

#include "core/kxmem.h"
#include "fat/fat_layout.h"
#include "fat/fat_vars.h"

KXRESULT FAT_VARS::CalculateVars(u32 reserved, u32 bps, u32 total, u32 spc, u32 alignBase, u32 fats,
                                 u32 rootAsked, int fat32) {
    if (bps != SECTOR_SIZE || spc == 0 || spc > 128 || (spc & (spc - 1)) != 0 || fats == 0 || fats > 0xFF)
        return KX_ERR_BAD_ARGUMENT;
    FAT_PARMS* p = nullptr;
    if (kxGetMemory(sizeof(FAT_PARMS), &p) != KX_OK) return KX_ERR_NO_MEMORY;
    const u32 root = std::max(rootAsked, FAT_MIN_ROOT_ENTRIES);
    CalculateFAT(reserved, bps, total, spc, alignBase, static_cast<u16>(fats),
                 static_cast<u16>(std::min<u32>(root, 0xFFFF)), fat32, p);

    rootClust = 0;
    sectsPerFat = p->sectsPerFat;
    rootEntries = static_cast<u16>(p->rootEntries);
    reservedSects = p->reservedSects;
    bytesPerSect = static_cast<u16>(bps);
    sectsPerClust = static_cast<u8>(spc);
    numFats = static_cast<u16>(fats);
    fatMirrored = 1;
    activeFat = 0;
    fsVersion = 0;
    extFlags = 0;
    fsInfoSect = 1;
    backupBootSect = 6;
    // The volume takes the whole partition, as a format gives it. Only where
    // the cluster count was capped (the FAT's capacity, the FAT12/16 limits,
    // a root that gave clusters back) would a reader count more clusters from
    // that total than the FAT holds; there the total is what the layout uses.
    clusters = p->clusters;
    const u64 counted = total > p->firstDataSect ? (u64{total} - p->firstDataSect) / spc : 0;
    totalSects = counted == p->clusters ? total : p->totalSects;
    const u32 entries = p->rootEntries;
    kxFreeMemory(&p);

    fatType = fat32 ? FAT_TYPE_32 : FatTypeForClusters(clusters) == FAT_TYPE_12 ? FAT_TYPE_12 : FAT_TYPE_16;
    if (fatType != FAT_TYPE_32) {
        if (clusters > MAX_OS2_CLUSTS) return FAT_ERR_TOO_MANY_CLUSTERS;
        if (entries > FAT_MAX_ROOT_ENTRIES) return FAT_ERR_ROOT_TOO_BIG;
    }
    u32 lo = 1, hi = FAT12_MAX_CLUSTS;
    if (fatType == FAT_TYPE_16) lo = FAT16_MIN_CLUSTS, hi = MAX_OS2_CLUSTS;
    if (fatType == FAT_TYPE_32) lo = FAT32_MIN_CLUSTS, hi = FAT_MAX_FAT32_CLUSTS;
    if (clusters < lo || clusters > hi) return FAT_ERR_CLUSTER_RANGE;
    return KX_OK;
}
