// What a FAT volume gives the partition move, copy and resize: the
// used-sector map, bad sectors around a move, the vacate planner and the
// repair of a volume whose tail was copied into its free space.
#pragma once

#include "core/kxtypes.h"
#include "fat/fat_dirent.h"

// Runs of sectors, relative to the volume.
struct _BLOCK_RUN {
    u32 start;
    u32 count;
    _BLOCK_RUN* next;
};

// GenerateBitmap flags.
inline constexpr u32 FAT_MAP_FILES = 0x02;       // the sectors of files too, not only system area and directories
inline constexpr u32 FAT_MAP_SWAP_HEAD = 0x10;   // of a swap file only its first 8 sectors
inline constexpr u32 FAT_MAP_SWAP_SECTORS = 8;

// A swap file keeps this many bytes when a volume is cut down.
inline constexpr u32 FAT_SWAP_KEPT_BYTES = 4096;

inline constexpr KXRESULT FAT_ERR_VACATE_LEFT = 713;     // used clusters left in a vacated range
inline constexpr KXRESULT FAT_ERR_DATA_IN_BAD = 2022;    // "Data was not cleared from clusters that will be marked bad"

// Progress texts.
inline constexpr u32 TEXT_FIXING_TRUNCATED = 1007;

// "PAGEFILE.SYS" or "WIN386??.SWP", in any case.
bool FatIsSwapFile(const FAT_DIRENTRY* e);
