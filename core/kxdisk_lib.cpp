#include <csignal>
#include <cstdlib>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxswitch.h"
#include "win32/win32.h"

u32 gulKxFlags = 0;
int saBreakOccurred = 0;

namespace {

// The "PAM" block stays allocated for the life of the process.
void* gPamBlock = nullptr;

// The break ends the program, as it would any other: the disk layer holds
// it off while a write is under way, so it arrives between writes, never in
// the middle of one.
void OnBreakSignal(int sig) {
    saBreakOccurred = 1;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void SetFlagFromSwitch(const char* name, u32 flag) {
    char* found = nullptr;
    if (kxCheckForSwitch(name, &found, 0) == KX_OK && found) gulKxFlags |= flag;
}

void ReservePam() {
    char* value = nullptr;
    if (kxCheckForSwitch("PAM", &value, SWITCH_WITH_VALUE) != KX_OK || !value || gPamBlock) return;
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(value, &end, 0);
    KXRESULT r = KX_ERR_NO_MEMORY;
    if (end != value && bytes <= 0xFFFFFFFFull) r = kxGetMemory(static_cast<u32>(bytes), &gPamBlock);
    if (r != KX_OK)
        dprintf("kxLibOpen: /PAM failed %lu\n", static_cast<unsigned long>(r));
    else
        dprintf("kxLibOpen: /PAM success. kxQueryCoreAvail = %lu\n", static_cast<unsigned long>(kxQueryCoreAvail()));
}

KXRESULT Done(KXRESULT r) {
    dprintf("\nkxLibOpen complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

}  // namespace

KXRESULT kxLibOpen() {
    dprintf("\nkxLibOpen ...");
    SetFlagFromSwitch("IPE", KXF_IGNORE_PT_ERRORS);
    SetFlagFromSwitch("DBG", KXF_DEBUG_STDERR);
    SetFlagFromSwitch("MUP", KXF_MOVE_UNKNOWN);

    delete G_pErrorList;
    G_pErrorList = new KXERRORMGR;
    if (!G_pErrorList) return Done(KX_ERR_NO_MEMORY);

    OSVERSIONINFOA vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    BOOL ok = GetVersionExA(&vi);
    dprintf("kxlib: OS Win32 %u.%u.%u Platform=%u\n", vi.dwMajorVersion, vi.dwMinorVersion,
            vi.dwBuildNumber & 0xFFFF, vi.dwPlatformId);
    if (!ok || vi.dwPlatformId != VER_PLATFORM_WIN32_NT) return Done(KX_ERR_UNSUPPORTED_OS);

    // The break signal has no counterpart here.
    std::signal(SIGINT, OnBreakSignal);
    std::signal(SIGTERM, OnBreakSignal);

    if (KXRESULT r = LibOpenMem()) return Done(r);
    ReservePam();
    if (KXRESULT r = LibOpenDisk()) return Done(r);
    gulKxFlags |= KXF_OPEN;
    return Done(KX_OK);
}
