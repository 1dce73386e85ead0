// The DIRBLK read cache: the used directory blocks of the directory band,
// read in runs of neighbouring slots before a directory walk.
#pragma once

#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

// enable 1: (re)loads the cache within the memory budget; 0 frees it.
KXRESULT HpfsDirblkCacheInit(u32 handle, int enable);
// A DIRBLK image: a pointer into the cache on an exact hit, otherwise a
// buffer of its own read from the disk. Free it with HpfsDirblkFree.
KXRESULT HpfsDirblkRead(u32 handle, u32 sector, DIRBLK** out);
KXRESULT HpfsDirblkFree(DIRBLK** dirblk);
// The number of DIRBLKs the cache holds now.
u32 HpfsDirblkCacheCount();
