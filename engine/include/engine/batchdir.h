// Where the batch file and the engine's logs live.
#pragma once

#include "core/kxtypes.h"

// Room for a path of the system, terminator included.
inline constexpr u32 KX_MAX_PATH = 260;

// The batch directory ending in a backslash, or the empty text when the
// system directory cannot be had; out holds KX_MAX_PATH characters. The
// windowed program keeps the batch file in the root of the system drive,
// "C:\" when that is a network drive.
void GetBatchFileDir(char* out);
