// The hot-fix map as the mover sees it: a bad sector's data lies in its
// replacement, and a replaced sector the volume gives up needs no slot.
#pragma once

#include "core/kxtypes.h"

// `count` sectors read from `first` into buf, each hot-fixed one from its
// replacement.
KXRESULT HotFixedRead(u32 handle, u32 first, u8* buf, u32 count);
// The slots of bad sectors at or above `end` freed (their replacement
// sectors stay spares); map and spare block written when any was.
KXRESULT ReleaseHotFixesFrom(u32 handle, u32 end);
