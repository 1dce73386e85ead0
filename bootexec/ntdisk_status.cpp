// NT statuses as engine result codes, and the system's disk count.
#include "bootexec/ntdisk.h"
#include "core/kxdebug.h"

// The status is added to the base unmasked: 0xC0000034 becomes 10000 + 0xC0000034, and subtracting
// the base gives it back.
KXRESULT kxConvertNtStatusErr(u32 status) {
    KXRESULT r = KX_OS_ERROR_BASE + status;
    dprintf("\nOS Error %X converted to %X", status, r);
    return r;
}

u32 QueryNumDisksNtBoot() {
    nt::SYSTEM_CONFIGURATION_INFORMATION info{};
    nt::NTSTATUS st = nt::NtQuerySystemInformation(nt::SystemConfigurationInformation, &info, sizeof info, nullptr);
    if (!nt::NT_SUCCESS(st)) {
        dprintf("QueryNumDisksNtBoot: NtQuerySystemInformation failed %ld\n", static_cast<long>(st));
        // A failed query is only traced; the caller gets 32 as the count and no error.
        return 32;
    }
    dprintf("\nQueryNumDisksNtBoot ... Disks reported by NT == %lu", static_cast<unsigned long>(info.DiskCount));
    return info.DiskCount;
}
