/*
 * Deletes a partition's DOS device name under a volume lock and marks the record as letterless
 * only after the deletion succeeded.
 */
#include "batch_internal.h"
#include "core/kxhandle.h"
#include "enapi_ops.h"
#include "engine/ntlayer.h"

KXRESULT BatchRemoveLetter(partition_info_tag* live) {
    u32 handle = 0;
    if (KXRESULT r = enops::OpenLocked(live, &handle)) return r;
    KXRESULT r = ntDeleteSymbolicLink(live->driveLetter);
    // The volume is unlocked and closed before r is tested, so a failed removal does not leave it
    // locked.
    kxLogUnlock(handle, 0);
    kxLogClose(handle);
    if (r) return r;
    live->driveLetter = '*';
    live->flags &= ~PI_LETTER_KNOWN;
    return KX_OK;
}
