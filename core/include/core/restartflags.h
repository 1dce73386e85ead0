// The restart logic's flags: whether the engine must restart the machine
// before the changes it made are seen.
#pragma once

#include "core/kxpart.h"

// Bit 0 of value forces a restart; so does any system other than Windows NT.
void kxSetForceRebootFlag(u32 value);
// Decides for systems other than Windows NT whether an operation on a record
// needs a restart.
void kxSeeIfRebootNeededAndSetFlag(u16 operation, partition_info_tag* pi);
