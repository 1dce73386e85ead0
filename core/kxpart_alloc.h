// Allocation of partition records through the engine memory layer.
#pragma once

#include "core/kxpart.h"

// A zeroed record, or null with *result set (3 when no memory).
partition_info_tag* kxAllocPi(KXRESULT* result);
// Frees a record that is in no chain.
void kxReleasePi(partition_info_tag* pi);
