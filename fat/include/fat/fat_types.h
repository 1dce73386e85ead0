// FAT types, limits and entry values shared by the whole FAT engine, and the
// one rule that turns a cluster count into a FAT type.
#pragma once

#include "core/fatclusters.h"
#include "core/kxle.h"
#include "core/kxtypes.h"

// FAT type numbers.
inline constexpr u8 FAT_TYPE_12 = 1;
inline constexpr u8 FAT_TYPE_16 = 2;
inline constexpr u8 FAT_TYPE_32 = 3;

// Layout limits.
inline constexpr u32 MAX_OS2_CLUSTS = 65278;          // most clusters a FAT12/FAT16 layout gets
inline constexpr u32 FAT_MAX_FAT32_CLUSTS = 2097152;  // most clusters a FAT32 layout gets
inline constexpr u32 FAT32_MIN_CLUSTS = 65537;        // fewest clusters a FAT32 layout gets
inline constexpr u32 FAT_MAX_ROOT_ENTRIES = 1536;
inline constexpr u32 FAT_MIN_ROOT_ENTRIES = 512;

// The FAT12/FAT16/FAT32 rule by cluster count (FatTypeForClusters) lives
// with the disk core, which reads FAT boot sectors too.
inline constexpr u32 FAT16_MIN_CLUSTS = 4087;        // smallest FAT16 a layout makes
inline constexpr u32 FAT32_MAX_CLUSTS = 0x0FFFFFF5;  // cluster numbers stay below the marks

// FAT entry values as the in-memory FAT holds them (32 bits whatever the
// type). Marks read back with the top four bits set (0xFFFFFFF7 and up);
// they are stored as 0x0FFFFFF7 and up, or with all upper bits set when
// they came from a FAT12 or FAT16 on disk.
inline constexpr u32 FAT_FREE = 0;
inline constexpr u32 FAT_MARK_FIRST = 0x0FFFFFF7;  // values from here on are marks, not links
inline constexpr u32 FAT_BAD_STORED = 0x0FFFFFF7;
inline constexpr u32 FAT_BAD = 0xFFFFFFF7;
inline constexpr u32 FAT_EOC_STORED = 0x0FFFFFFF;
inline constexpr u32 FAT_EOC = 0xFFFFFFFF;
inline constexpr u32 FAT_MEDIA_ENTRY = 0xFFFFFFF8;  // entry 0 of a hard disk's FAT (media byte F8)

inline constexpr bool FatIsMark(u32 v) { return v >= FAT_MARK_FIRST; }
// Entry i of an on-disk FAT starting at fat, as stored (marks not widened;
// FAT32's upper four bits dropped).
inline u32 FatStoredEntry(u8 type, const u8* fat, u32 i) {
    if (type == FAT_TYPE_12) {
        const u8* p = fat + i * 3 / 2;
        return (i & 1) ? (p[0] >> 4) | (u32{p[1]} << 4) : p[0] | ((u32{p[1]} & 0x0F) << 8);
    }
    if (type == FAT_TYPE_16) return kxGetLe16(fat + i * 2);
    return kxGetLe32(fat + i * 4) & 0x0FFFFFFF;
}
// Entry 1 while a protected update may hide the partition: the type byte to
// give back, under upper bits that are all set (0xFF06 on FAT16).
inline constexpr u32 FatTypeNote(u8 type) { return 0xFFFFFF00u | type; }
inline constexpr bool FatIsBad(u32 v) { return v == FAT_BAD_STORED || v == FAT_BAD; }
inline constexpr bool FatIsEndOfChain(u32 v) { return (v >= 0x0FFFFFF8 && v <= FAT_EOC_STORED) || v >= 0xFFFFFFF8; }

// Result codes of the FAT engine.
inline constexpr KXRESULT FAT_ERR_BOOT_SECTOR = 102;        // "Boot sector information not correct"
inline constexpr KXRESULT FAT_ERR_FS_VERSION = 510;         // "The version of the file system is not supported."
inline constexpr KXRESULT FAT_ERR_BAD_SECTOR_SYSTEM = 509;  // a bad sector in the system area
inline constexpr KXRESULT FAT_ERR_NO_CLUSTER_SIZE = 727;    // no default cluster size for the size
inline constexpr KXRESULT FAT_ERR_TOO_MANY_CLUSTERS = 2006;
inline constexpr KXRESULT FAT_ERR_TOO_BIG_FOR_PARTITION = 113;  // the boot sector claims more than the partition
inline constexpr KXRESULT FAT_ERR_CLUSTER_TOO_BIG = 2007;   // "Cluster size is > MAX_CLUST_BYTES"
inline constexpr KXRESULT FAT_ERR_FS_TOO_BIG = 2012;        // "Formatted FAT file system too big for partition"
inline constexpr KXRESULT FAT_ERR_GEOMETRY = 2013;          // "A component of FAT geometry is bad"
inline constexpr KXRESULT FAT_ERR_ROOT_TOO_BIG = 2025;
inline constexpr KXRESULT FAT_ERR_CLUSTER_RANGE = 2026;     // cluster count outside the type's range
inline constexpr KXRESULT FAT_ERR_BLOCK_NOT_FOUND = 4000;
inline constexpr KXRESULT FAT_ERR_TABLE_FULL = 4001;
inline constexpr KXRESULT FAT_ERR_BLOCK_PRESENT = 4002;
