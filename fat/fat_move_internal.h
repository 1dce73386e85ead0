// Helpers shared by the move, vacate, truncation and relocation code.
#pragma once

#include "fat/fat_volume.h"

class FAT_BLOCKS;

// Sets a FAT entry and keeps the chain-start map right while two clusters
// link to one successor (a moved cluster and its new place): the FAT alone
// would take the old target of a changed link for a chain start.
void FatSetEntry(FAT_BLOCKS* fat, u32 c, u32 value);

// Marks in `tails` the clusters that TruncatePageFile would free: those
// behind the kept part of every swap file larger than it keeps.
int FatSwapTails(FAT_VOLUME* v, STATE_MAP* tails);

// The layout change that fits a repaired volume to its new size, and whether
// it is there: the geometry change is not part of the engine yet.
bool FatCanFitToSize();
int FatFitToSize(FAT_VOLUME* v, u32 newSize);
