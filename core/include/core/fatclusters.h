// The one rule that turns a FAT cluster count into a FAT type (1 FAT12,
// 2 FAT16, 3 FAT32), for the FAT engine and for everything below it that
// looks at FAT boot sectors.
//
// Every reader that checks our volumes takes 4085 clusters and more as FAT16
// and 65525 and more as FAT32; NT's own driver moves the FAT12 bound to 4087.
// Layouts therefore never produce 4085 or 4086 clusters.
#pragma once

#include "core/kxtypes.h"

inline constexpr u32 FAT12_MAX_CLUSTS = 4084;
inline constexpr u32 FAT16_MAX_CLUSTS = 65524;  // largest a FAT16 boot sector may describe

inline constexpr u8 FatTypeForClusters(u64 clusters) {
    return clusters <= FAT12_MAX_CLUSTS ? 1 : clusters <= FAT16_MAX_CLUSTS ? 2 : 3;
}
