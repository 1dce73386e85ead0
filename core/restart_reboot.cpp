#include "core/kxdebug.h"
#include "core/restart.h"
#include "win32/system.h"

namespace {

// Without the privilege the request below is refused and says so; a token
// that cannot be had is no reason to stop here.
void EnableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES tp{};
    if (LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid)) {
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    }
    CloseHandle(token);
}

}  // namespace

KXRESULT kxReboot(const char*) {
    dprintf("\nkxReboot ...");
    kxDisableDebugMessages();
    EnableShutdownPrivilege();
    if (ExitWindowsEx(EWX_REBOOT, 0)) return KX_OK;
    // By now the hand-over is written; the caller must tell the user to
    // restart by hand.
    DWORD err = GetLastError();
    KXRESULT r = kxConvertOsErr(err);
    if (r == KX_OK) r = KX_ERR_GENERAL_FAILURE;
    dprintf("\nkxReboot: Error %lu asking the system to restart.", static_cast<unsigned long>(err));
    return r;
}
