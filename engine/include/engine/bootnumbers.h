// The numbers other systems' boot files give a partition.
#pragma once

#include "core/kxpart.h"

// The ARC partition number of boot.ini entries: primaries by MBR slot, then
// the logical drives in chain order.
int GetNTBootPartitionNumber(const partition_info_tag* pi);
