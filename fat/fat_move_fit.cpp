// Fitting a repaired volume to its new size is the FAT geometry change
// (limits measured from the volume, the new size and the present FAT type),
// which the engine does not have yet. Until it does, FixTruncatedVolume
// refuses with "not supported" before it writes anything.
#include "core/kxpartedit.h"
#include "fat_move_internal.h"

bool FatCanFitToSize() { return false; }

int FatFitToSize(FAT_VOLUME*, u32) { return KX_ERR_NOT_SUPPORTED; }
