// The restart of the boot-time build: the restart driver's one request.
#include <limits>

#include "bootexec/console.h"
#include "bootexec/texts.h"
#include "core/kxdebug.h"
#include "core/restart.h"

namespace {

// Restarts the machine by one request to the KXNTDRV driver. If the driver can't be opened or its
// call returns, the user is told to restart by hand and the thread waits here for good. A negative
// time is a relative delay and the minimum is the longest one; the loop starts it again should it
// ever end.
[[noreturn]] void StopForever() {
    nt::LARGE_INTEGER forever{};
    forever.QuadPart = std::numeric_limits<nt::LONGLONG>::min();
    for (;;) nt::NtDelayExecution(nt::FALSE, &forever);
}

}  // namespace

KXRESULT kxReboot(const char*) {
    dprintf("\nkxReboot ...");
    kxDisableDebugMessages();
    dprintf("\nkxReboot ...");
    char16_t name[] = u"\\Device\\KXNTDRV";
    nt::UNICODE_STRING u{};
    nt::RtlInitUnicodeString(&u, name);
    nt::OBJECT_ATTRIBUTES oa{};
    nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::HANDLE h = nullptr;
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtCreateFile(&h, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, &oa, &io, nullptr,
                                       nt::FILE_ATTRIBUTE_NORMAL, nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE,
                                       nt::FILE_OPEN, nt::FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!nt::NT_SUCCESS(st)) {
        dprintf("\nkxReboot error opening the KX device driver.");
    } else {
        // The driver restarts the machine during the call.
        nt::NtDeviceIoControlFile(h, nullptr, nullptr, nullptr, &io, nt::IOCTL_KXNTDRV_RESTART, nullptr, 0, nullptr, 0);
        // Reaching this line already means the restart did not happen, so it is logged without
        // looking at the status.
        dprintf("\nkxReboot error calling the KX device driver.");
        nt::NtClose(h);
    }
    kxPrintf("%s", TEXT_MANUAL_REBOOT);
    // This call does not return, so no path of kxReboot hands a result to its caller.
    StopForever();
}
