// The recovery record of a change in progress: one sector of the disk's
// first track (outside every partition and every layout), written before
// the change hides its partition under the marker type and cleared once the
// partition has its final type. It names the partition and what the engine's
// start does to finish the change: write a journal of sectors kept in free
// space (a FAT layout change), carry a move on from where it stopped, or take
// back a partition whose making was cut short. A record whose partition is
// no longer hidden is stale: the change finished.
#pragma once

#include <cstddef>

#include "core/kxdisk.h"
#include "core/kxpart.h"

inline constexpr u32 RECREC_FAT_LAYOUT = 1;  // sectors of the journal written in place
inline constexpr u32 RECREC_MOVE = 2;        // a move carried on from its progress
inline constexpr u32 RECREC_NEW = 3;         // a new partition taken back
inline constexpr u32 RECREC_EXT2_RESIZE = 4;  // the same as a FAT layout change, for an ext2 resize
inline constexpr u32 RECREC_RENUMBER = 5;     // a new partition's boot files renumbered
inline constexpr u32 RECREC_DELETE = 6;       // a deleted partition's boot files followed
inline constexpr u32 RECREC_MENU_SAVE = 7;    // the boot manager's menu put back as it was
inline constexpr u32 RECREC_MAX_EXTENTS = 40;
inline constexpr u32 RECREC_DELETED_LOGICAL = 1;
inline constexpr u32 RECREC_DELETED_LISTED = 2;  // in the boot manager's menu

struct RECREC_EXTENT {
    u32 first;  // partition-relative sector
    u32 count;
};

// A 64-bit sum in two halves, at the extents' alignment.
struct RECREC_SUM {
    u32 low;
    u32 high;
};

// Every field at its natural alignment: no packing is needed.
struct RECOVERY_RECORD {
    char magic[8];  // "KXRECREC"
    u32 version;
    u32 kind;
    u32 tableSector;  // the entry of the partition while the change runs
    u32 tableIndex;
    u32 start;
    u32 count;
    u32 finalStart;  // what the entry becomes when it is finished
    u32 finalCount;
    u8 finalType;
    u8 finalKind;
    u8 reserved1[2];
    // A FAT layout change: the journal, index then data, in these extents.
    // A renumbering: the sums of the texts it wrote, one per extent.
    u32 journalSectors;
    u64 journalSum;
    u32 extentCount;
    union {
        RECREC_EXTENT extents[RECREC_MAX_EXTENTS];
        RECREC_SUM written[RECREC_MAX_EXTENTS];
    };
    // Left zero: a preferences sector's markers live at 396 and 400.
    u8 keepClear[32];
    // A move: where the data came from, how many sectors, which way, and how
    // many of them are known to be at their new place.
    u32 moveFrom;
    u32 moveTo;
    u32 moveCount;
    u32 moveUp;
    u32 moveDone;
    u32 moveTableSector;  // the record sector the moved logical drive ends with
    // A renumbering: the text on its way to a file (the sum of its place and
    // name, and of the text), kept whole from textSector of the same track.
    RECREC_SUM textKey;
    RECREC_SUM textSum;
    u32 textSector;
    u32 textLength;
    // A delete: what the partition was (RECREC_DELETED_*).
    u32 deleteFlags;
    u8 unused[44];
    u32 sum;  // of the bytes before it
};
static_assert(sizeof(RECOVERY_RECORD) == 512, "one sector");
static_assert(offsetof(RECOVERY_RECORD, journalSum) == 48 && offsetof(RECOVERY_RECORD, keepClear) == 380 &&
                  offsetof(RECOVERY_RECORD, moveFrom) == 412 && offsetof(RECOVERY_RECORD, textKey) == 436 &&
                  offsetof(RECOVERY_RECORD, sum) == 508,
              "the record's layout on the disk");

// Room for a record on the disk: its first track lies before every
// partition. 0 and the sector, or 1 when there is none.
KXRESULT kxRecordSector(disk_info_tag* di, const partition_info_tag* pi, u32* sector);
// Writes (and flushes) the record at its sector; fills magic and sum.
KXRESULT kxWriteRecord(disk_info_tag* di, u32 sector, RECOVERY_RECORD* rec);
// Zeroes the record's sector, flushed unless `flush` is false: a record left
// over beside an entry of its final type is cleared by the start, so a
// caller whose next flush follows soon may leave the clearing to it.
KXRESULT kxClearRecord(disk_info_tag* di, u32 sector, bool flush = true);
// The next valid record on the first track from sector `from` on; *sector is
// where it was found. 1 when there is none more.
KXRESULT kxNextRecord(disk_info_tag* di, u32 from, u32* sector, RECOVERY_RECORD* rec);
// Whether a record names the entry at tableSector / index starting at start.
bool kxRecordNames(disk_info_tag* di, u32 tableSector, u8 index, u32 start);

// FNV-1a over bytes, continuing from sum (start with RECREC_SUM_START).
inline constexpr u64 RECREC_SUM_START = 0xCBF29CE484222325ull;
u64 kxRecordSum(u64 sum, const void* bytes, u32 length);
