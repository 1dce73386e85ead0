// The partition that holds the Windows directory, on either platform.
#include "core/kxdebug.h"
#include "core/kxpart.h"
#include "core/legalops.h"
#include "core/ntlayer.h"

namespace {

constexpr u32 kMaxPath = 260;

}  // namespace

// Flags the first partition whose letter equals the first character of the Windows path. Earlier
// marks stay set, since nothing here clears them.
KXRESULT SetWindowsPartition() {
    char dir[kMaxPath] = "";
    if (kxWindowsDirectory(dir, sizeof dir))
        for (disk_info_tag* di = diFirst; di; di = di->next)
            for (partition_info_tag* p = di->firstPi; p; p = p->next)
                if (p->driveLetter == dir[0]) {
                    p->flags |= PI_WINDOWS_DIR;
                    return KX_OK;
                }
    dprintf("\nSetWindowsPartition error (pi not found)");
    return KX_ERR_NT_MISMATCH;
}

// Answers from the flag alone, without asking the system again; null when no partition carries it.
partition_info_tag* GetWindowsPartition() {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->flags & PI_WINDOWS_DIR) return p;
    return nullptr;
}

int IsWindowsDrive(char letter) {
    char dir[kMaxPath] = "";
    // Case counts: for D:\WINNT, 'D' gives 1 and 'd' gives 0. A failed directory query gives 0
    // too.
    return kxWindowsDirectory(dir, sizeof dir) && dir[0] == letter ? 1 : 0;
}
