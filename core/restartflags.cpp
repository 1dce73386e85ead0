#include "core/restartflags.h"

#include "win32/win32.h"

namespace {

bool RunningOnNt() {
    OSVERSIONINFOA vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    return GetVersionExA(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

}  // namespace

void kxSetForceRebootFlag(u32 value) {
    if ((value & 1) || !RunningOnNt()) gulKxFlags |= KXF_FORCE_REBOOT;
}

void kxSeeIfRebootNeededAndSetFlag(u16, partition_info_tag*) {
    // The library opens only on Windows NT, which mounts changed volumes again
    // without a restart: nothing to decide.
}
