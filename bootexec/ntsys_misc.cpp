// The quarantine of the Windows partition, the boot-screen banner, a sleep.
#include <cstdio>
#include <cstring>

#include "bootexec/console.h"
#include "bootexec/ntsystem.h"
#include "bootexec/texts.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"

KXRESULT ntQuarantineWinDir() {
    dprintf("\nntQuarantineWinDir ...");
    partition_info_tag* pi = GetWindowsPartition();
    if (!pi) return KX_ERR_CANNOT_LOCK;
    u32 handle = 0;
    if (KXRESULT r = kxLogOpen(pi, &handle)) return r;
    KXRESULT r = kxLogLock(handle);
    // Unlocked with the quarantine request: the system lock stays until the
    // program ends, while the engine may still lock the partition logically.
    if (r == KX_OK) kxLogUnlock(handle, UNLOCK_QUARANTINE);
    kxLogClose(handle);
    return r;
}

void ntBootDisplaySplashScreen(u32 kind) {
    char line[55];
    std::memset(line, '_', 54);
    line[54] = '\0';
    char text[512];
    if (kind == SPLASH_START)
        std::snprintf(text, sizeof text, "\r\n%s\r\n\r\n%s%s\n\r\n", line, TEXT_BOOT_BANNER, line);
    else
        std::snprintf(text, sizeof text, "%s", TEXT_BOOT_COMPLETE);
    ShowStr(text);
}

void ntSleep(u32 milliseconds) {
    nt::LARGE_INTEGER interval{};
    interval.QuadPart = -static_cast<nt::LONGLONG>(milliseconds) * 10000;
    nt::NtDelayExecution(nt::FALSE, &interval);
}
