/*
 * Reaches the disks of Windows 9x through a driver, KXVxD, since each sector transfer and geometry
 * query is a request to it. Open needs both vwin32 and the driver before it lists the drives.
 * Reads and writes share Transfer, which splits them into requests the driver accepts.
 */
#include "disklib/kxsystem.h"

#include "win32/kxvxd.h"
#include "win32/system.h"

#include <algorithm>

namespace {

HANDLE openDevice(const char* name) {
    // No access rights are asked for, which is enough for DeviceIoControl.
    return CreateFileA(name, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The BIOS numbers hard disks from 0x80, so drive 1 is 0x81.
DWORD biosNumber(const KXDrive* drive) { return static_cast<DWORD>(drive->number) | 0x80; }

}  // namespace

// Closes what an Open that failed halfway left open. Close resets both handles, so none is closed
// twice.
KXWin9xSystem::~KXWin9xSystem() {
    if (vxd != INVALID_HANDLE_VALUE) CloseHandle(vxd);
    if (vwin32 != INVALID_HANDLE_VALUE) CloseHandle(vwin32);
}

u32 KXWin9xSystem::Open() {
    vwin32 = openDevice("\\\\.\\vwin32");
    // The base added to the system's error code keeps it apart from the library's own codes.
    if (vwin32 == INVALID_HANDLE_VALUE) return KXD_OS_ERROR_BASE + GetLastError();
    vxd = openDevice("\\\\.\\KXVxD.vxd");
    if (vxd == INVALID_HANDLE_VALUE) return KXD_OS_ERROR_BASE + GetLastError();
    return BuildDriveList();
}

u32 KXWin9xSystem::Close() {
    if (vxd != INVALID_HANDLE_VALUE) CloseHandle(vxd);
    vxd = INVALID_HANDLE_VALUE;
    BOOL closed = vwin32 != INVALID_HANDLE_VALUE && CloseHandle(vwin32);
    vwin32 = INVALID_HANDLE_VALUE;
    return closed ? KXD_OK : KXD_CLOSE_FAILED;
}

KXDrive* KXWin9xSystem::CreateDrive(int number) {
    KXVXD_GEOMETRY g{};
    g.drive = static_cast<DWORD>(number) | 0x80;
    DWORD answered = 0;
    // Null tells BuildDriveList that there are no more drives.
    if (DeviceIoControl(vxd, KXVXD_GET_GEOMETRY, &g, sizeof g, &g, sizeof g, &answered, nullptr) != 1) return nullptr;
    // Every CHS conversion divides by these.
    if (g.heads == 0 || g.sectorsPerTrack == 0) return nullptr;
    KXDrive* d = new KXDrive;
    d->number = number;
    d->heads = g.heads;
    d->sectorsPerTrack = g.sectorsPerTrack;
    // The stated cylinders can fall short of the disk: 10080 sectors on 16 heads of 63 make 10,
    // even if 2 are stated.
    d->cylinders = std::max<u32>(g.cylinders, g.totalSectors / g.heads / g.sectorsPerTrack);
    return d;
}

// 600 sectors go as 256, 256 and 88. A failure ends the loop, but earlier requests have been
// carried out, so a failed write may be partly on the disk. A count of 0 succeeds without a
// request.
u32 KXWin9xSystem::Transfer(u32 code, KXDrive* drive, u32 sector, void* buffer, u32 count, u32 failure) {
    auto* at = static_cast<u8*>(buffer);
    while (count > 0) {
        const u32 n = std::min<u32>(count, KXVXD_MAX_SECTORS);
        KXVXD_TRANSFER t{};
        t.drive = biosNumber(drive);
        t.sector = sector;
        t.count = n;
        t.buffer = reinterpret_cast<std::uintptr_t>(at);
        DWORD answered = 0;
        if (!DeviceIoControl(vxd, code, &t, sizeof t, nullptr, 0, &answered, nullptr)) return failure;
        sector += n;
        at += static_cast<std::size_t>(n) * KXD_SECTOR_SIZE;
        count -= n;
    }
    return KXD_OK;
}

u32 KXWin9xSystem::ReadSectors(KXDrive* drive, u32 sector, void* buffer, u32 count) {
    return Transfer(KXVXD_READ_SECTORS, drive, sector, buffer, count, KXD_READ_FAILED);
}

u32 KXWin9xSystem::WriteSectors(KXDrive* drive, u32 sector, const void* buffer, u32 count) {
    // The driver only reads from the buffer when writing.
    return Transfer(KXVXD_WRITE_SECTORS, drive, sector, const_cast<void*>(buffer), count, KXD_WRITE_FAILED);
}

u32 KXWin9xSystem::Reboot() { return ExitWindowsEx(EWX_REBOOT, 0) ? KXD_OK : KXD_REBOOT_9X_FAILED; }

// The drive map comes from a DOS request through vwin32, whose registers
// record carries a 32-bit linear address of the answer: a 64-bit process has
// none to give, so the request is not made and the answer is the failure's.
u32 KXWin9xSystem::GetDriveMapInfo(u8, u16* biosDisk, u32* partitionStart) {
    *biosDisk = 255;
    *partitionStart = 0xFFFFFFFFu;
    return KXD_DRIVE_MAP_FAILED;
}
