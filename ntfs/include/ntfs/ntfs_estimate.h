// Figures of an NTFS volume for the partition record.
#pragma once

#include "core/kxpart.h"

// Records in use and free sectors of the volume on the partition.
int ntfsEstimateFilesAndFreeSects(partition_info_tag* pi, u32* files, u32* freeSectors);

// The name of a file record as ANSI text of 256 bytes, for a question
// about it; *name is freed by the caller (kxFreeMemory), null when the
// name could not be converted. The volume mounted on the partition is
// used when there is one.
int ntfsGetFileName(partition_info_tag* pi, u32 record, char** name);
