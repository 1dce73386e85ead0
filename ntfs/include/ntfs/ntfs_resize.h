// The resize of an NTFS volume in place, its start kept: grown into sectors
// added at the end of its partition, or shrunk by moving every cluster out
// of the part that is cut off.
#pragma once

#include "core/kxpart.h"

class NTFS_VOLUME;
class NTFS_ATTRIBUTE;
class PROGRESS;

inline constexpr int NTFS_SHRINK_NO_ROOM = 506;
inline constexpr int NTFS_NO_CONTIGUOUS = 1538;
inline constexpr int NTFS_RESIZE_REFUSED = 1650;
// flags bit 0: test the added sectors for bad ones when growing.
inline constexpr u32 NTFS_RESIZE_TEST_ADDED = 0x1;

// 0 or a code; the partition must be locked by the caller.
int ntfsResize(partition_info_tag* pi, u32 newSectors, u32 flags);
// Moves every run lying in a forbidden region of the volume elsewhere; 728
// when a region still holds a used cluster afterwards.
int ntsizeVacate(NTFS_VOLUME* volume, PROGRESS* progress, u32 from, u32 to);
// The attribute's runs that overlap a forbidden region, moved; *moved 1
// when one was.
int ntsizeMoveRuns(NTFS_ATTRIBUTE* attribute, int* moved);
