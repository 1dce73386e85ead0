// Boot-file fix-ups that the partition operations call but
// that are not built yet. Each answers "not supported" where it would have
// work to do; the operations report it and go on, since the partition
// change itself is done by then.
#include "core/kxpartedit.h"
#include "engine/enapi_fixups.h"
#include "engine/ntlayer.h"

namespace {

bool HasBootManager() {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->fsKind == FS_BOOTMGR) return true;
    return false;
}

}  // namespace

// Waits for the boot.ini, fstab and lilo.conf renumbering.
KXRESULT UpdateDLAndDNs(int, partition_info_tag* pi) {
    if (!pi || pi->fsKind == FS_FREE || pi->fsKind == FS_EXTENDED || pi->fsKind == FS_EPBR) return KX_OK;
    return KX_ERR_NOT_SUPPORTED;
}

// Without a boot manager and without a move there is nothing to update;
// otherwise this waits for the boot-manager menu and LILO address updates.
KXRESULT UpdateAbsoluteAddresses(int change, partition_info_tag* pi, u32 oldStart, u32 newStart) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    const bool moved = change == static_cast<int>(NOTIFY_MOVED) && oldStart != newStart;
    if (!HasBootManager() && !moved) return KX_OK;
    return KX_ERR_NOT_SUPPORTED;
}
