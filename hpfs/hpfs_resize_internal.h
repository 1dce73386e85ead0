// Steps the grow and the shrink share.
#pragma once

#include "core/kxtypes.h"

// The hot-fix map and sectors for the volume's current size.
KXRESULT AdjustNumberOfHotfixSects(u32 handle);
// The bitmap list written from the band table (all its sectors).
KXRESULT WriteBitmapList(u32 handle);
// One fixed-size structure of `count` sectors at *ptr moved to target (or
// the nearest fit from there; flags as HpfsAssignSect's, 0x01 for a bottom
// hint) with the pointer rewritten and the one parent sector that holds it
// written. 2008 when no place fits.
KXRESULT MoveStructToTarget(u32 handle, u32 target, u8* ptr, u32 count, u32 flags, u8* parentImage,
                            u32 parentSector);
