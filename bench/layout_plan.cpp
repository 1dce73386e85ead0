// The cluster size of a benchmark volume, as the engine would choose it.
#include "bench_layout.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace bench {

Fat32Layout LayFat32(std::uint32_t sectors, std::uint32_t clusterBytes) {
    FAT_VARS layout;
    if (layout.CalculateVars(32, 512, sectors, clusterBytes / 512, 0, 2, 0, 1) != KX_OK) return {};
    return {layout.clusters, layout.FirstDataSect()};
}

std::uint32_t Fat32Clusters(std::uint32_t sectors, std::uint32_t clusterBytes) { return LayFat32(sectors, clusterBytes).clusters; }

std::uint32_t ClusterBytesFor(std::uint32_t sectors, std::uint32_t target) {
    u8 spc = 0;
    if (FAT_VOLUME::SelectFat32ClustSize(sectors, &spc) != KX_OK) return 0;
    // A FAT32 layout holds at most FAT_MAX_FAT32_CLUSTS: a shrunk volume
    // that would have more clusters needs larger ones, as the engine's own
    // layout check answers.
    for (std::uint32_t bytes = spc * 512u; bytes <= 64 * 1024; bytes *= 2)
        if (Fat32Clusters(sectors, bytes) != 0 && Fat32Clusters(target, bytes) != 0) return bytes;
    return 0;
}

}  // namespace bench
