// HPFS times: seconds since 1970-01-01 of a local date and time, as the
// directory entries hold them.
#pragma once

#include "core/kxtypes.h"

inline constexpr u32 HPFS_TIME_1980 = 315532800;

// The machine's local date and time now.
u32 kxGetCurrentTime();
// A DOS date ((year - 1980) << 9 | month << 5 | day) and time
// (hour << 11 | minute << 5 | second / 2).
u32 DateToSecs(u16 dosDate, u16 dosTime);
// The decimal number of the text's leading digits; 0 without one.
u32 ConvertNum(const char* text);
