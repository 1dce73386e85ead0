// The walk over every directory of a FAT volume, without recursion: one
// marker per open level. Each directory cluster is entered once, so a chain
// that loops or an entry that points back at an ancestor ends the walk of
// that branch instead of the walk never ending.
#pragma once

#include "fat/fat_volume.h"

class FAT_WALK_VISITOR {
public:
    virtual ~FAT_WALK_VISITOR() = default;
    // Every directory sector as it is read; non-zero stops the walk.
    virtual int Sector(u32 cluster, u32 lba, u8* sector) { return 0; }
    // Every entry up to the end of its directory. *descend comes in as
    // whether the walk would open the entry as a directory; non-zero stops.
    virtual int Entry(FAT_DIRENTRY* e, bool* descend) = 0;
    // A directory cluster reached a second time. 0 skips it and goes on.
    virtual int Revisit(u32 cluster) { return 0; }
};

// 0, the first visitor or read error, or 3.
int FatWalkTree(FAT_VOLUME* v, FAT_WALK_VISITOR* visitor);
