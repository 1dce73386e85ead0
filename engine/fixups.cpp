// The two entry points the partition operations call after a change: boot
// files that number partitions, and those that hold their addresses.
#include "core/kxdebug.h"
#include "engine/bootfiles.h"
#include "engine/bootman.h"
#include "engine/enapi_fixups.h"
#include "engine/lilo.h"
#include "engine/ntlayer.h"

namespace {

KXRESULT Done(const char* name, KXRESULT r) {
    dprintf("\n%s complete (kxRet == %lu)", name, static_cast<unsigned long>(r));
    return r;
}

}  // namespace

KXRESULT UpdateDLAndDNs(int change, partition_info_tag* pi) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    if (kxIsFree(pi) || pi->fsKind == FS_EXTENDED || kxIsLink(pi)) return KX_OK;
    dprintf("\nUpdateDLAndDNs (%d) ...", change);
    KXRESULT r = UpdateNTBootFiles(change, pi);
    if (r == KX_OK) r = UpdateLinuxFiles(change, pi);
    return Done("UpdateDLAndDNs", r);
}

KXRESULT UpdateAbsoluteAddresses(int change, partition_info_tag* pi, u32 oldStart, u32 newStart) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nUpdateAbsoluteAddresses (%d, %lu -> %lu) ...", change, static_cast<unsigned long>(oldStart),
            static_cast<unsigned long>(newStart));
    KXRESULT r = UpdateBootManager(pi, oldStart, newStart);
    if (r == KX_OK && change == static_cast<int>(NOTIFY_MOVED) && oldStart != newStart)
        r = UpdateLiloAddr(pi, oldStart, newStart);
    return Done("UpdateAbsoluteAddresses", r);
}

KXRESULT UpdateBootManager(partition_info_tag* pi, u32 oldStart, u32 newStart) {
    // A start that stayed leaves every entry as it is.
    if (oldStart == newStart) return KX_OK;
    BOOT_MANAGER bm;
    KXRESULT r = bm.NotifyPartStart(pi, oldStart, newStart);
    if (r) dprintf("\nUpdateBootManager: %lu", static_cast<unsigned long>(r));
    return r;
}
