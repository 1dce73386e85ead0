// What the partition operations call of the boot-file fix-ups and the
// partition copy.
#pragma once

#include "core/kxpart.h"

// After a partition was created (change kind 3) or deleted (4): boot.ini
// and the Linux files name partitions by number. A delete reports after the
// entry is gone, with a clone (flag 0x20) of the deleted record, so nothing
// is renumbered for a delete that failed: numbers are counted from the
// records that remain, the deleted one at its old start and slot.
KXRESULT UpdateDLAndDNs(int change, partition_info_tag* pi);
// The boot-manager menu lists primaries by their start.
KXRESULT UpdateAbsoluteAddresses(int change, partition_info_tag* pi, u32 oldStart, u32 newStart);
KXRESULT kxCopyPartition(partition_info_tag* source, partition_info_tag* freeRegion, u32 reserved,
                         u32 testBadSectors, char driveLetter);
