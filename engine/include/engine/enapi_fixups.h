// What the partition operations call of the boot-file fix-ups and the
// partition copy.
#pragma once

#include "core/kxpart.h"

// After a partition was created (change kind 3) or deleted (4): boot.ini
// and the Linux files name partitions by number. A delete reports after the
// entry is gone, with a clone (flag 0x20) of the deleted record, so nothing
// is renumbered for a delete that failed: numbers are counted from the
// records that remain, the deleted one at its old start and slot.
KXRESULT UpdateDLAndDNs(int change, partition_info_tag* pi);
// The boot-manager menu lists primaries by their start.
KXRESULT UpdateAbsoluteAddresses(int change, partition_info_tag* pi, u32 oldStart, u32 newStart);
KXRESULT kxCopyPartition(partition_info_tag* source, partition_info_tag* freeRegion, u32 reserved,
                         u32 testBadSectors, char driveLetter);

// What a copy writes into sector 0 of its new volume to make it its own.
// The serial goes only where the boot sector's extended signature (0x28 or
// 0x29 at byte 38, or 66 on FAT32) says the field is there; FAT32 and NTFS
// keep it in their backup boot sector too (NTFS at byte 72). ext2 and other
// kinds: unchanged.
KXRESULT AssignSerialNumber(u32 handle, u32 serial, u8 fsKind, u32 sectors);
// The target disk's geometry at bytes 24 and 26, for the file systems whose
// sector 0 holds a parameter block there (FAT, FAT32, NTFS, HPFS); 0 and
// nothing written for any other.
KXRESULT SetBootGeometry(u32 handle, u8 fsKind, u16 heads, u16 sectorsPerTrack);
