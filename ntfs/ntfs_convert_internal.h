// The steps of a FAT to NTFS conversion that its files share.
#pragma once

#include <vector>

#include "core/kxtypes.h"
#include "ntfs_convert_fat.h"

class NTFS_VOLUME;

// A record whose names leave too little room for the rest keeps them in an
// extension record of their own.
bool NamesMoveOut(const FAT_NODE& n, u32 frsSize);
u32 ExtensionRecords(const FAT_TREE& tree, u32 frsSize);
// The records of every file and directory below the root and the indexes
// of those directories; the root's own entries are handed back.
int BuildFileRecords(NTFS_VOLUME* vol, FAT_TREE* tree, u16 rootSequence, std::vector<std::vector<u8>>* rootEntries);
