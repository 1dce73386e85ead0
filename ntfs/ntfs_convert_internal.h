// The steps of a FAT to NTFS conversion that its files share.
#pragma once

#include <vector>

#include "core/kxtypes.h"
#include "ntfs_convert_fat.h"

class NTFS_VOLUME;
struct partition_info_tag;

// FAT clusters in the places NTFS keeps fixed: sectors 1-15 and the last.
struct FIXED_PLACES {
    bool low = false, lowBad = false;  // file data, a bad cluster in sectors 1-15
    u32 lowClusters = 0;               // the clusters from 2 that reach into them
    u32 lastCluster = 0;               // the cluster of the last sector when in use
    bool lastBad = false;
    u32 sectors = 0;                   // what moving them takes of free space
};
FIXED_PLACES InTheWay(const FAT_TREE& tree);
// Moves those clusters (but bad ones) to free clusters through the FAT mover.
int MoveOutOfTheWay(partition_info_tag* pi, const FIXED_PLACES& places);

// A record whose names leave too little room for the rest keeps them in an
// extension record of their own.
bool NamesMoveOut(const FAT_NODE& n, u32 frsSize);
u32 ExtensionRecords(const FAT_TREE& tree, u32 frsSize);
// The records of every file and directory below the root and the indexes
// of those directories; the root's own entries are handed back.
int BuildFileRecords(NTFS_VOLUME* vol, FAT_TREE* tree, u16 rootSequence, std::vector<std::vector<u8>>* rootEntries);
