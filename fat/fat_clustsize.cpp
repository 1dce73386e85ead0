// Default cluster sizes for a new FAT12/FAT16 or FAT32 volume.
#include "core/prefs.h"
#include "core/uibridge.h"
#include "fat/fat_types.h"
#include "fat/fat_volume.h"

namespace {

// upTo is inclusive, and the first step that fits wins, so each table must stay in ascending
// order.
struct SizeStep {
    u32 upTo;  // total sectors
    u8 sectsPerClust;
};

// The first step is larger than the second: 32737 sectors get 8 per cluster, 32738 get 4.
constexpr SizeStep FAT16_STEPS[] = {
    {32737, 8}, {260096, 4}, {522240, 8}, {1046528, 16}, {2095104, 32}, {4192256, 64},
};
constexpr u32 FAT16_64K_UP_TO = 8386560;

constexpr SizeStep FAT32_STEPS[] = {
    {16775168, 8}, {33552384, 16}, {67106816, 32}, {134215680, 64},
};

// Without a user interface or its preferences the answer is no.
bool Allow64KClusters() { return ui && ui->preferences && ui->preferences->GetAllow64KClusters(); }

}  // namespace

int FAT_VOLUME::SelectClustSize(u32 totalSects, u8* sectsPerClust) {
    for (const SizeStep& s : FAT16_STEPS) {
        if (totalSects <= s.upTo) {
            *sectsPerClust = s.sectsPerClust;
            return KX_OK;
        }
    }
    // Reached only above 4192256 sectors. 128 sectors of 512 bytes make a 64 KB cluster, which the
    // user must have allowed.
    if (totalSects <= FAT16_64K_UP_TO && Allow64KClusters()) {
        *sectsPerClust = 128;
        return KX_OK;
    }
    // The output is left untouched when no size fits.
    return FAT_ERR_NO_CLUSTER_SIZE;
}

int FAT_VOLUME::SelectFat32ClustSize(u32 totalSects, u8* sectsPerClust) {
    for (const SizeStep& s : FAT32_STEPS) {
        if (totalSects <= s.upTo) {
            *sectsPerClust = s.sectsPerClust;
            return KX_OK;
        }
    }
    return FAT_ERR_NO_CLUSTER_SIZE;
}
