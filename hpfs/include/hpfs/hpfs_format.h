// The HPFS format of a locked partition.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"

// label: at most 11 characters (the ANSI form; stored upper case in the OEM
// code page). 53 when the partition is not locked, 1048 when it is too
// small, 1049 when the surface test finds a bad sector among 0-19.
KXRESULT FormatHpfsPartition(partition_info_tag* pi, const char* label, int testSurface);
