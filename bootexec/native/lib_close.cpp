// Closing the disk library in the boot-time build.
#include "bootexec/console.h"
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpart.h"

namespace {

bool AnyQuarantined() {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->flags & PI_QUARANTINED) return true;
    return false;
}

}  // namespace

KXRESULT kxLibClose() {
    dprintf("\nkxLibClose ...");
    // A quarantined partition's system lock must outlive the library: the
    // records stay, and only the restart that follows ends them.
    if (AnyQuarantined()) {
        kxPrintf("\nkxLibClose ERROR: should not be called with quarantined drives.");
        return KX_ERR_MUST_REBOOT;
    }
    gulKxFlags &= ~KXF_OPEN;
    bool forced = (gulKxFlags & KXF_FORCE_REBOOT) != 0;
    if (!forced) kxCloseAllHandles();
    kxDeleteDiChain(diFirst);
    diFirst = nullptr;
    KXRESULT r = LibCloseMem();
    delete G_pErrorList;
    G_pErrorList = nullptr;
    dprintf("\nkxLibClose complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return forced ? KX_ERR_MUST_REBOOT : r;
}
