// Figures of an NTFS volume for the partition record.
#pragma once

#include "core/kxpart.h"

// Records in use and free sectors of the volume on the partition.
int ntfsEstimateFilesAndFreeSects(partition_info_tag* pi, u32* files, u32* freeSectors);
