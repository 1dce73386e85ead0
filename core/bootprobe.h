// The record whose boot sector the probes read.
#pragma once

#include "core/kxpart.h"

namespace bootprobe {

// pi itself, or for null the active partition of the first disk that holds
// the system partition; null with *result 101 when there is none.
partition_info_tag* BootRecord(partition_info_tag* pi, KXRESULT* result);

bool HasBootSector(const partition_info_tag* pi);

}  // namespace bootprobe
