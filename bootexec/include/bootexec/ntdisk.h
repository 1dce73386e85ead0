// The disk layer on the native interface: the system's disk count and the
// mapping of NT statuses to engine result codes. LibOpenDisk, phyRead,
// phyWrite, kxLogLock, kxLogUnlock, GetDriveAndSector, kxLibClose and
// kxReboot keep the names and results of the windowed build (core headers).
#pragma once

#include "core/kxtypes.h"
#include "ntapi/ntapi.h"

// The number of disks the system reports; 32 when it cannot be asked.
u32 QueryNumDisksNtBoot();

// 10000 plus the status (as an unsigned 32-bit sum), traced.
KXRESULT kxConvertNtStatusErr(u32 status);

// The bad-sector code of a sector whose data cannot be read.
inline constexpr KXRESULT KX_ERR_BAD_SECTOR = 122;
