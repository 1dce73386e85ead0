// Directory slots: where an entry lives, finding room for a new one, and
// removing one together with the long-name entries that belong to it.
#pragma once

#include "fat/fat_volume.h"

struct FAT_SLOT {
    u32 clust;  // 0 = the fixed root
    u32 sect;
    u32 idx;
};

// A path split at its last separator, drive prefix dropped. Both parts are
// allocated with kxGetMemory; FreeParts releases them.
struct FAT_PATH_PARTS {
    char* dir = nullptr;
    char* name = nullptr;
    ~FAT_PATH_PARTS();
};
int FatSplitPath(const char* path, FAT_PATH_PARTS* out);

// The first cluster of the directory a path names ("" is the root).
int FatResolveDir(FAT_VOLUME* v, const char* dirPath, u32* start);

// A free slot of the directory; a full cluster directory gets one more
// cluster (zeroed on disk; the FAT is the caller's to write).
int FatFindFreeSlot(FAT_VOLUME* v, u32 dir, u8* sector, FAT_SLOT* slot);

// Puts an entry into its slot: read, change, write the sector.
int FatWriteSlot(FAT_VOLUME* v, const FAT_SLOT& slot, const FAT_DIRENTRY& e);

// Marks the long-name entries right before the entry whose checksum names
// it deleted, and (entryToo) the entry itself.
int FatDeleteSlot(FAT_VOLUME* v, u32 dir, const FAT_SLOT& slot, bool entryToo = true);

// The current date and time in an entry.
void FatStamp(FAT_DIRENTRY* e);
