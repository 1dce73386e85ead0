// Windows 95 and 98 only: the vwin32 device and the maker's KXVxD driver,
// which the partition-table editor opens as "\\.\vwin32" and "\\.\KXVxD.vxd"
// and asks for drive geometry and sector transfers by device control.
//
// The simulated KXVxD opens on a machine whose platform is win95 or win98
// when the driver file KXVXD.VXD lies in the program's or the system
// directory of the machine's volumes; otherwise the open fails with
// ERROR_FILE_NOT_FOUND. It serves the BIOS drive numbers of machine.ini's
// disks, whole sectors, at most 256 a request; a request that does not move
// every sector fails. The simulated vwin32 opens and closes; it serves no
// DOS requests, which pass 32-bit linear addresses a 64-bit process does not
// have.
#pragma once

#include "win32/win32.h"

#include <vector>

inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

inline constexpr DWORD KXVXD_GET_GEOMETRY = 0x100;
inline constexpr DWORD KXVXD_READ_SECTORS = 0x101;
inline constexpr DWORD KXVXD_WRITE_SECTORS = 0x102;
inline constexpr DWORD KXVXD_MAX_SECTORS = 256;

// The geometry request, answered in place; DeviceIoControl returns 1 when
// the drive exists.
struct KXVXD_GEOMETRY {
    DWORD drive;  // BIOS number: drive number | 0x80
    DWORD reserved1[2];
    DWORD totalSectors;  // offset 12
    DWORD reserved2[8];
    DWORD heads;            // offset 48
    DWORD cylinders;        // offset 52
    DWORD sectorsPerTrack;  // offset 56
};
static_assert(sizeof(KXVXD_GEOMETRY) == 60);

// A read or write. The driver's record carries a 32-bit buffer address and a
// spare double word after it; here the two hold one 64-bit address, so the
// record keeps its 24 bytes and a 64-bit process can name its buffer.
struct KXVXD_TRANSFER {
    DWORD drive;  // BIOS number
    DWORD sector;
    DWORD sectorHigh;  // 0
    DWORD count;       // at most KXVXD_MAX_SECTORS
    std::uint64_t buffer;
};
static_assert(sizeof(KXVXD_TRANSFER) == 24);

namespace win32 {
// The sector counts of the transfers KXVxD received since the last call, for tests.
std::vector<DWORD> KxVxdRequestCounts(bool clear);
}  // namespace win32
