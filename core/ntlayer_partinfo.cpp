/*
 * Reads the partition information of a volume, by open handle or by drive letter. The letter route
 * asks the system for the drive type, traces it, opens the volume of a fixed drive and passes the
 * handle to the other function. That function separates a failed request, whose system error is
 * converted, from an answer too short to use.
 */
#include <cstdio>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "core/ntlayer.h"

namespace {

const char* DriveTypeName(unsigned type) {
    switch (type) {
    case DRIVE_UNKNOWN: return "DRIVE_UNKNOWN";
    case DRIVE_NO_ROOT_DIR: return "DRIVE_NO_ROOT_DIR";
    case DRIVE_REMOVABLE: return "DRIVE_REMOVABLE";
    case DRIVE_FIXED: return "DRIVE_FIXED";
    case DRIVE_REMOTE: return "DRIVE_REMOTE";
    case DRIVE_CDROM: return "DRIVE_CDROM";
    case DRIVE_RAMDISK: return "DRIVE_RAMDISK";
    default: return nullptr;
    }
}

}  // namespace

KXRESULT ntGetPartitionInfo(KXOSHANDLE volume, PARTITION_INFORMATION* out, u32 outSize) {
    dprintf("\nntGetPartitionInfo ...");
    DWORD got = 0;
    if (!DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, out, outSize, &got, nullptr)) {
        // Fetched before the trace call, which could itself change the thread's last error.
        DWORD e = GetLastError();
        dprintf("\nntGetPartitionInfo: IOCTL_DISK_GET_PARTITION_INFO failed %lu\n", static_cast<unsigned long>(e));
        return kxConvertOsErr(e);
    }
    if (got < sizeof(PARTITION_INFORMATION)) {
        // The number traced here is the count of bytes returned, not a system error.
        dprintf("\nntGetPartitionInfo: IOCTL_DISK_GET_PARTITION_INFO failed %lu\n", static_cast<unsigned long>(got));
        return KX_ERR_NT_MISMATCH;
    }
    return KX_OK;
}

KXRESULT ntGetPartitionInfoFromDL(char letter, PARTITION_INFORMATION* out, u32 outSize) {
    dprintf("\nntGetPartitionInfoFromDL %c ...", letter);
    char root[4] = {letter, ':', '\\', '\0'};
    unsigned type = GetDriveTypeA(root);
    if (const char* name = DriveTypeName(type))
        dprintf("\nGetDriveType(%s) == %-18s", root, name);
    else
        dprintf("\nUnknown drive type for %s", root);
    // Checked before the open, so a CD-ROM or removable drive is never touched.
    if (type != DRIVE_FIXED) return KX_ERR_NT_MISMATCH;
    char device[8];
    // Without a trailing backslash the name means the volume, not its root directory; "\\.\D:"
    // takes 7 of the 8 bytes.
    std::snprintf(device, sizeof device, "\\\\.\\%c:", letter);
    HANDLE h = CreateFileA(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        dprintf(" Unable to open partition %c\n", letter);
        return KX_ERR_NT_MISMATCH;
    }
    KXRESULT r = ntGetPartitionInfo(h, out, outSize);
    CloseHandle(h);
    return r;
}
