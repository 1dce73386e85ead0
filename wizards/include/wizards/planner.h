// The new-partition planner's numbers: modes, operating-system choices,
// result codes and the sizes it keeps to.
#pragma once

#include "core/kxtypes.h"

class VLayoutItem;

inline constexpr u32 VPLAN_MODE_SIZES = 1;
inline constexpr u32 VPLAN_MODE_PLAN = 16;
inline constexpr u32 VPLAN_MODE_CARRY_OUT = 256;

// The system the new partition is meant for.
inline constexpr u32 VPLAN_OS_NONE = 0, VPLAN_OS_DOS = 1, VPLAN_OS_WIN9X = 2, VPLAN_OS_NT = 3, VPLAN_OS_LINUX = 4,
                     VPLAN_OS_OS2 = 5;

inline constexpr KXRESULT VPLAN_ERR_TABLE_FULL = 2100;
inline constexpr KXRESULT VPLAN_ERR_NO_PRIMARY_ROOM = 2101;
inline constexpr KXRESULT VPLAN_ERR_BEYOND_BOOT_LIMIT = 2102;
inline constexpr KXRESULT VPLAN_ERR_NOT_CREATED = 2103;
inline constexpr KXRESULT VPLAN_ERR_UNKNOWN_MODE = 2104;

inline constexpr u32 VPLAN_FAT_MAX = 4178367;
inline constexpr u32 VPLAN_MIN_NEW = 8192;
inline constexpr u32 VPLAN_MIN_FAT32 = 525356;
inline constexpr u32 VPLAN_MIN_SWAP = 80;

// Whether the partition tables can take one more primary or logical
// partition.
bool LayoutHasTableRoom(const VLayoutItem* list, int primary);
