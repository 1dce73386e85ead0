// Helpers shared by the move, vacate and truncation code.
#pragma once

#include "fat/fat_volume.h"

// Marks in `tails` the clusters that TruncatePageFile would free: those
// behind the kept part of every swap file larger than it keeps.
int FatSwapTails(FAT_VOLUME* v, STATE_MAP* tails);

// The layout change that fits a repaired volume to its new size, and whether
// the engine has it.
bool FatCanFitToSize();
int FatFitToSize(FAT_VOLUME* v, u32 newSize);
