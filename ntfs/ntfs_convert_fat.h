// The FAT volume a conversion starts from, read whole into memory:
// every file and directory with its names, times, attributes and where
// its data lies, and which sectors the FAT volume uses.
#pragma once

#include <string>
#include <vector>

#include "core/kxpart.h"
#include "core/kxtypes.h"

struct FAT_EXTENT {
    u32 first;  // partition-relative sector
    u32 count;
};

struct FAT_NODE {
    std::u16string longName;   // empty: the short name is the only one
    std::u16string shortName;  // "NAME.EXT", as the entry holds it
    u8 attr = 0;
    bool dir = false;
    u32 size = 0;
    u64 created = 0, written = 0, accessed = 0;  // NT times
    std::vector<FAT_EXTENT> data;  // the sectors of the file's data (its size rounded up to clusters)
    std::vector<u32> children;
    u32 parent = 0;
    u32 firstCluster = 0;  // a directory's, for the walk
    // Set by the conversion.
    u32 record = 0;
    u16 sequence = 0;
};

// Sector states of the FAT volume.
inline constexpr u8 FAT_SECT_FREE = 0, FAT_SECT_SYSTEM = 1, FAT_SECT_DATA = 2, FAT_SECT_BAD = 3;

struct FAT_TREE {
    std::vector<FAT_NODE> nodes;  // nodes[0]: the root directory
    std::u16string label;
    // One state per sector of the partition: the boot sector, FATs, fixed
    // root, directories and clusters in use without owner are SYSTEM (they
    // must survive until the switch, then are free), file data is DATA.
    std::vector<u8> sectors;
    u32 sectorsPerCluster = 0;
    u32 firstDataSect = 0;
    std::string damage;  // why the volume cannot be converted as it is
};

// Reads the volume; KX_OK, a read error, or CONVERT_DAMAGED with the reason
// in tree->damage (cross-linked or looping chains, a file longer than its
// chain, directories nested too deep).
int ReadFatTree(partition_info_tag* pi, FAT_TREE* tree);

// A FAT date and time (local, as the system kept them) as an NT time;
// 0 for a date that is none.
u64 FatTimeToNt(u16 date, u16 time, u32 hundredths);
