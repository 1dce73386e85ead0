// Reading one opened disk into its record: what every platform's disk
// enumeration shares once it has the device open and its geometry.
#pragma once

#include "core/kxdisk.h"

// From the geometry override on: BIOS number, sizes, overlays, the tables and
// the free space. When the MBR cannot be read, *mbrUnreadable is set and the
// read's code returned; the caller decides what becomes of the disk.
KXRESULT kxReadDiskLayout(disk_info_tag* di, int diskNumber, u32 ignore, bool* mbrUnreadable);
