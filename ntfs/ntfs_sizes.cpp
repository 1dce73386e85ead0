// Layout defaults of a new volume.
#include "ntfs/ntfs_helpers.h"

// One percent of the volume, rounded down to 4096 bytes and held between 1 and 4 MiB: 150000000
// bytes give 1500000, then 1499136.
u32 ntfsLogFileSize(u64 volumeBytes) {
    constexpr u64 kMin = 1048576, kMax = 4194304;
    if (volumeBytes < 104857600ull) return static_cast<u32>(kMin);
    if (volumeBytes >= 0x100000000ull) return static_cast<u32>(kMax);
    u64 size = volumeBytes / 100 / 4096 * 4096;
    return static_cast<u32>(size > kMax ? kMax : size);
}

u32 ntfsDefaultSPC(u32 sectors) {
    if (sectors < 1048576) return 1;
    if (sectors < 2097152) return 2;
    if (sectors < 4194304) return 4;
    return 8;
}

// The bitmap needs one bit per cluster, 4096 to a sector, rounded up. For 1048576 sectors, default
// clusters and no files: 128 + 8192 + 48 + 360 = 8728.
u32 ntfsEstimateFormatSects(u32 sectors, u32 sectorsPerCluster, u32 fileCount) {
    if (!sectorsPerCluster) sectorsPerCluster = ntfsDefaultSPC(sectors);
    u64 bitmapUnit = u64{sectorsPerCluster} * 4096;
    u64 total = (sectors + bitmapUnit - 1) / bitmapUnit + ntfsLogFileSize(u64{sectors} * 512) / 512 +
                2 * (u64{fileCount} + 24) + 360 + fileCount;
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(total);
}
