// Partition information through the disk driver's control.
#include <cstdio>

#include "bootexec/ntdisk.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"

namespace {

// Asks the disk driver for a partition's PARTITION_INFORMATION, either on a volume handle the
// caller already has or by drive letter. The letter form looks up the device name, opens the
// device, hands the handle to the first form and closes it again.
unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

}  // namespace

KXRESULT ntGetPartitionInfo(KXOSHANDLE volume, PARTITION_INFORMATION* out, u32 outSize) {
    dprintf("\nntGetPartitionInfo ...");
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtDeviceIoControlFile(volume, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_PARTITION_INFO,
                                                nullptr, 0, out, outSize);
    if (!nt::NT_SUCCESS(st) || io.Information < sizeof(nt::PARTITION_INFORMATION)) {
        dprintf("\nntGetPartitionInfo: IOCTL_DISK_GET_PARTITION_INFO failed %lu\n", ul(static_cast<u32>(st)));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    return KX_OK;
}

KXRESULT ntGetPartitionInfoFromDL(char letter, PARTITION_INFORMATION* out, u32 outSize) {
    dprintf("\nntGetPartitionInfoFromDL %c ...", letter);
    char16_t device[512];
    UNICODE_STRING name{0, sizeof device, device};
    // A failed name lookup and a failed open both come back as KX_ERR_NT_MISMATCH; the real status
    // of the open is only in the log.
    if (ntGetPhysicalDeviceNameFromDL(letter, &name) != KX_OK) return KX_ERR_NT_MISMATCH;
    // This copy shares the device array with name, so the array must stay in place until the open
    // returns.
    nt::UNICODE_STRING u{name.Length, name.MaximumLength, name.Buffer};
    nt::OBJECT_ATTRIBUTES oa{};
    nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::HANDLE h = nullptr;
    nt::IO_STATUS_BLOCK io{};
    // Sharing both read and write lets other handles with write access stay open, unlike the open
    // in lock.cpp that serves as a lock.
    nt::NTSTATUS st = nt::NtCreateFile(&h, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, &oa, &io, nullptr,
                                       nt::FILE_ATTRIBUTE_NORMAL, nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE,
                                       nt::FILE_OPEN, nt::FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!nt::NT_SUCCESS(st)) {
        dprintf(" NtCreateFile(%c:) failed = %X\n", letter, static_cast<unsigned>(st));
        return KX_ERR_NT_MISMATCH;
    }
    // The result is held back so that the handle is closed on success and on failure alike.
    KXRESULT r = ntGetPartitionInfo(h, out, outSize);
    nt::NtClose(h);
    return r;
}
