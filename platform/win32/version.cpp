/*
 * Reports the configured system's version in the form its platform uses, with NT and Windows 95/98
 * differing in build number and service pack text.
 */
#include "state.h"

#include <cstdio>
#include <cstring>

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info) return win32::fail(ERROR_INVALID_PARAMETER);
    // The caller must set the size before the call; larger values are accepted.
    if (info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return win32::fail(ERROR_INSUFFICIENT_BUFFER);
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    const machine::SystemConfig& sys = m->config().system;
    info->dwMajorVersion = sys.major;
    info->dwMinorVersion = sys.minor;
    // Cleared first, so systems without a service pack return an empty string.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (sys.platform == machine::Platform::nt) {
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
        info->dwBuildNumber = sys.build;
        if (sys.service_pack > 0)
            std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "Service Pack %u", sys.service_pack);
    } else {
        // Windows 95 and 98 carry the version in the high word of the build.
        info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
        // 4.10.1998 becomes 0x040A07CE: 4, 10 and then 1998.
        info->dwBuildNumber = sys.major << 24 | sys.minor << 16 | sys.build;
    }
    return TRUE;
}
