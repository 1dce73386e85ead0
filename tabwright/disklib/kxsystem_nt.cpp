#include "disklib/kxsystem.h"

#include "win32/system.h"

#include <cstdio>

namespace {

// count x 512 must fit the 32-bit byte count of a transfer.
constexpr u32 kMaxTransferSectors = 0xFFFFFFFFu / KXD_SECTOR_SIZE;

bool seek(KXDrive* drive, u32 sector) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(sector) * KXD_SECTOR_SIZE;
    return SetFilePointerEx(drive->handle, at, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

u32 KXWinNTSystem::Open() { return BuildDriveList(); }

u32 KXWinNTSystem::Close() { return KXD_OK; }

KXDrive* KXWinNTSystem::CreateDrive(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", number);
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    DISK_GEOMETRY g{};
    DWORD answered = 0;
    KXGeometry geometry{};
    if (!DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &answered, nullptr) ||
        !AcceptGeometry(g, answered, &geometry)) {
        CloseHandle(h);
        return nullptr;
    }
    KXDrive* d = new KXDrive;
    d->handle = h;
    d->number = number;
    d->cylinders = geometry.cylinders;
    d->heads = geometry.heads;
    d->sectorsPerTrack = geometry.sectorsPerTrack;
    return d;
}

// Success only when every byte asked for moved: a short transfer at the end
// of a disk or after a fault is a failure.
u32 KXWinNTSystem::ReadSectors(KXDrive* drive, u32 sector, void* buffer, u32 count) {
    count &= 0xFFFFFF;
    if (count == 0 || count > kMaxTransferSectors) return KXD_READ_FAILED;
    if (!seek(drive, sector)) return GetLastError();
    const DWORD want = count * KXD_SECTOR_SIZE;
    DWORD done = 0;
    if (!ReadFile(drive->handle, buffer, want, &done, nullptr) || done != want) return KXD_READ_FAILED;
    return KXD_OK;
}

u32 KXWinNTSystem::WriteSectors(KXDrive* drive, u32 sector, const void* buffer, u32 count) {
    count &= 0xFFFFFF;
    if (count == 0 || count > kMaxTransferSectors) return KXD_WRITE_FAILED;
    if (!seek(drive, sector)) return KXD_READ_FAILED;
    const DWORD want = count * KXD_SECTOR_SIZE;
    DWORD done = 0;
    if (!WriteFile(drive->handle, buffer, want, &done, nullptr) || done != want) return KXD_WRITE_FAILED;
    // A saved table must not wait in the drive's cache for a power cut: the
    // user has been told it is on the disk.
    if (!FlushFileBuffers(drive->handle)) return KXD_WRITE_FAILED;
    return KXD_OK;
}

u32 KXWinNTSystem::Reboot() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return KXD_REBOOT_NT_FAILED;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid);
    AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    const DWORD adjusted = GetLastError();
    CloseHandle(token);
    if (adjusted != ERROR_SUCCESS) return KXD_REBOOT_NT_FAILED;
    return ExitWindowsEx(EWX_REBOOT, 0) ? KXD_OK : KXD_REBOOT_NT_FAILED;
}

u32 KXWinNTSystem::GetDriveMapInfo(u8, u16* biosDisk, u32* partitionStart) {
    *biosDisk = 0;
    *partitionStart = 0;
    return KXD_OK;
}
