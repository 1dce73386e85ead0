// Cluster-range vacating for callers that hold a FAT12/16 volume in the flat
// check-disk record.
#pragma once

#include "core/kxpart.h"
#include "fat/fat_flat.h"

// Moves every used cluster of first..last elsewhere, then reads `vars` again
// from the disk (its old FAT buffers are released first).
int FatVacate(partition_info_tag* pi, sFATVARS* vars, u32 first, u32 last);
