#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/restartflags.h"
#include "enapi_ops.h"
#include "engine/bootman.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"
#include "engine/ntlayer.h"

namespace {

constexpr u16 REBOOT_OP_DELETE = 5;

}  // namespace

KXRESULT enDelete(partition_info_tag* pi) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenDelete (%c) ...", pi->driveLetter);
    disk_info_tag* di = pi->disk;
    KXRESULT r2 = KX_OK;
    auto done = [&r2](KXRESULT r) {
        dprintf("\nenDelete complete (kxRet == %lu) (kxRet2 == %lu)", static_cast<unsigned long>(r),
                static_cast<unsigned long>(r2));
        return r ? r : r2;
    };

    u32 handle = 0;
    KXRESULT r = kxLogOpen(pi, &handle);
    if (r) return done(r);
    r = kxLogLock(handle);
    if (r == KX_OK) {
        r = osNotifyDismount(pi);
        KXRESULT u = kxLogUnlock(handle, 0);
        if (r == KX_OK) r = u;
    }
    if (r) {
        kxLogClose(handle);
        return done(r);
    }
    const bool primary = !kxIsLogical(pi);
    const bool listed = primary && (pi->bootManagerOps & BM_OP_LISTED);
    kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_DELETE, pi);

    partition_info_tag* clone = nullptr;
    enops::DELETE_RECORD record;
    r = kxClonePi(pi, &clone);
    // The stale copies of the system disk's boot record go before the entry
    // does, as a hide's do (the boot files follow it later).
    if (r == KX_OK && primary && (di->flags & DI_SYSTEM_DISK)) r = FirstMbrChanged(pi);
    if (r == KX_OK) r = record.Begin(pi, listed);
    if (r == KX_OK) {
        // The handle names the record, which the delete frees.
        kxLogClose(handle);
        handle = KX_MAX_HANDLES;
        r = kxDeletePartition(pi);
        pi = nullptr;
    }
    if (r == KX_OK) {
        osNotifyDelete(clone);
        vRemoveFree(di);
        kxAddFree(di);
        kxResetLegalOps(di);
        // Only now that the entry is gone do the boot files follow it.
        r2 = record.FixUps(clone, listed);
    }
    if (clone) kxFreeClone(&clone);
    if (handle != KX_MAX_HANDLES) kxLogClose(handle);
    return done(r);
}
