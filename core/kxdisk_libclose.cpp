// Closing the disk library in the windowed build.
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"

KXRESULT kxLibClose() {
    dprintf("\nkxLibClose ...");
    gulKxFlags &= ~KXF_OPEN;
    bool forced = (gulKxFlags & KXF_FORCE_REBOOT) != 0;
    // With a forced reboot the handles and the volume locks they guard stay.
    if (!forced) kxCloseAllHandles();
    kxDeleteDiChain(diFirst);
    diFirst = nullptr;
    KXRESULT r = LibCloseMem();
    delete G_pErrorList;
    G_pErrorList = nullptr;
    dprintf("\nkxLibClose complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return forced ? KX_ERR_MUST_REBOOT : r;
}
