// Helpers shared by the move, vacate and truncation code.
#pragma once

#include "fat/fat_volume.h"

// The plans that send clusters to free runs fill the longest runs first: each
// run filled is one write request, however much it takes. `held[n]` counts the
// free units in runs of n (the runs of `longest` or more share the last count);
// the answer is the shortest length whose runs and the longer ones hold `need`,
// 1 when every run is needed.
inline u32 FatShortestRunFilled(const u64* held, u32 longest, u64 need) {
    u64 sum = 0;
    for (u32 length = longest; length > 1; --length) {
        sum += held[length];
        if (sum >= need) return length;
    }
    return 1;
}

// Marks in `tails` the clusters that TruncatePageFile would free: those
// behind the kept part of every swap file larger than it keeps.
int FatSwapTails(FAT_VOLUME* v, STATE_MAP* tails);

// The layout change that fits a repaired volume to its new size, and whether
// the engine has it.
bool FatCanFitToSize();
int FatFitToSize(FAT_VOLUME* v, u32 newSize);
