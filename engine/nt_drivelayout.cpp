// The drive layout through the disk driver's control, as Win32 passes it.
#include <cstddef>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "engine/ntlayer.h"

namespace {

constexpr u32 kHeader = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
constexpr u32 kMinLayout = 36;

unsigned long ul(u32 v) { return v; }

}  // namespace

KXRESULT ntGetDriveLayout(KXOSHANDLE disk, void* buffer, u32 size) {
    dprintf("\nntGetDriveLayout ...");
    DWORD got = 0;
    if (!DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer, size, &got, nullptr)) {
        DWORD e = GetLastError();
        dprintf("\nntGetDriveLayout: IOCTL_DISK_GET_DRIVE_LAYOUT failed %lu\n", ul(e));
        return kxConvertOsErr(e);
    }
    const auto* l = static_cast<const DRIVE_LAYOUT_INFORMATION*>(buffer);
    // The count must fit what came back before anything walks the entries.
    if (got < kMinLayout || l->PartitionCount > (got - kHeader) / sizeof(PARTITION_INFORMATION)) {
        dprintf("\nntGetDriveLayout: IOCTL_DISK_GET_DRIVE_LAYOUT failed %lu\n", ul(got));
        return KX_ERR_NT_MISMATCH;
    }
    ntPrintDriveLayout(l);
    return KX_OK;
}
