// Partition-table editing helpers that reading the tables needs.
#pragma once

#include "core/kxpart.h"

// kxRoundSize modes.
inline constexpr u32 ROUND_UP = 0;
inline constexpr u32 ROUND_DOWN = 1;
inline constexpr u32 ROUND_NEAREST = 2;

u32 kxRoundSize(u32 base, u32 unit, u32 value, u32 mode);
KXRESULT kxAdd1stEpbrPi(partition_info_tag* extended);
