// The shrink's steps.
#pragma once

#include "core/kxtypes.h"

// One round over the system structures; *unplaced is what found no place
// below the new end. A second round after one that left something unplaced
// finds the room the first one's second mode opened.
KXRESULT ShrinkAdjustSystemStructs(u32 handle, u32 newSects, u32* unplaced);
KXRESULT ShrinkAdjustDirband(u32 handle, u32 newSects, u32* unplaced);
KXRESULT MoveEntireDirband(u32 handle, u32 newFirst, u32 size);
// The new last band's bitmap at the volume's new last 4 sectors when it
// must be there (an odd band) or cannot stay (past the new end).
KXRESULT ShrinkAdjustLastBitmap(u32 handle, u32 newSects, bool force);
