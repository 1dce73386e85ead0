// The numbers other systems' boot files give a partition. Both take the
// clone of a deleted record as standing where the record stood.
#pragma once

#include "core/kxpart.h"

// The ARC partition number of boot.ini entries: primaries by MBR slot, then
// the logical drives in chain order.
int GetNTBootPartitionNumber(const partition_info_tag* pi);
// Linux's /dev/hdaN: primaries by slot (1 to 4), logical drives from 5 in
// chain order; 0 for a logical record outside the disk's extended partition.
int GetLinuxPartitionNumber(const partition_info_tag* pi);
