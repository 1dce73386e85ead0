// The drive layout through the disk driver's control.
#include "bootexec/ntdisk.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"
#include "engine_calls.h"

namespace {

constexpr nt::ULONG kLayoutMinimum = 40;  // the header and one entry

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

}  // namespace

KXRESULT ntGetDriveLayout(KXOSHANDLE disk, void* buffer, u32 size) {
    dprintf("\nntGetDriveLayout ...");
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtDeviceIoControlFile(disk, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_DRIVE_LAYOUT,
                                                nullptr, 0, buffer, size);
    if (!nt::NT_SUCCESS(st) || io.Information < kLayoutMinimum) {
        dprintf("\nntGetDriveLayout: IOCTL_DISK_GET_DRIVE_LAYOUT failed %lu\n", ul(static_cast<u32>(st)));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    ntPrintDriveLayout(static_cast<const DRIVE_LAYOUT_INFORMATION*>(buffer));
    return KX_OK;
}
