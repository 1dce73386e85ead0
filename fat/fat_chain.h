// Chain edits on the FAT in memory shared by the file and directory code.
#pragma once

#include "fat/fat_volume.h"

// Frees every cluster from start to the chain's end. Stops at a broken link
// or a cluster already free, so a chain that loops ends too.
void FatFreeChain(FAT_VOLUME* v, u32 start);

// The cluster at index idx of the chain from start, or 0 when the chain is
// shorter.
u32 FatChainAt(FAT_VOLUME* v, u32 start, u32 idx);

// A new one-cluster chain: the cluster marked end of chain and recorded as a
// chain start.
void FatNewChain(FAT_VOLUME* v, u32 c);
