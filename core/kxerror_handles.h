// The table behind error handles: a 32-bit handle is a slot index plus the
// slot's generation, so a pointer never has to fit into 32 bits and the handle
// of a deleted error is refused.
#pragma once

#include "core/kxtypes.h"

class KXERROR;

// 0 when no slot can be had.
u32 kxErrorHandleAssign(KXERROR* error);
void kxErrorHandleRelease(u32 handle);
KXERROR* kxErrorHandleLookup(u32 handle);
