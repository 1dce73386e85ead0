// The system's identifier from the Win32 version query.
#include <cstring>

#include "engine/ntlayer.h"
#include "win32/system.h"

namespace {

// Windows 95 OSR2 and later carry "B" or above in one of the first two
// characters of the service version.
bool Osr2(const OSVERSIONINFOA& v) { return v.szCSDVersion[0] >= 'B' || v.szCSDVersion[1] >= 'B'; }

}  // namespace

u32 osGetVersion() {
    OSVERSIONINFOA v;
    std::memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return 0;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        switch (v.dwMajorVersion) {
        case 3: return OS_NT3;
        case 4: return OS_NT4;
        case 5: return OS_NT5;
        default: return 0;
        }
    }
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (v.dwMajorVersion != 4) return 0;
        if (v.dwMinorVersion > 0) return OS_WIN98;
        return Osr2(v) ? OS_WIN95_OSR2 : OS_WIN95;
    }
    // Win32s would fall back on the DOS version of the C run time, which
    // this platform does not have.
    return 0;
}
