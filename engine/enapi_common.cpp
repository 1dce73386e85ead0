/*
 * Gives the entry points their shared steps: the FirstMbrChanged call, limited to non-logical
 * partitions on the system disk, the 1024-cylinder test, locked opening and exit tracing.
 */
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "enapi_ops.h"
#include "engine/enapi.h"

namespace enops {

KXRESULT SystemDiskTail(partition_info_tag* pi, const partition_info_tag* leaving) {
    if (!pi || !pi->disk || kxIsLogical(pi) || !(pi->disk->flags & DI_SYSTEM_DISK)) return KX_OK;
    return FirstMbrChanged(leaving);
}

KXRESULT SystemDiskTail(const disk_info_tag* di, bool logical) {
    if (!di || logical || !(di->flags & DI_SYSTEM_DISK)) return KX_OK;
    return FirstMbrChanged();
}

bool EndsBeyond1024(const disk_info_tag* di, u32 start, u32 count) {
    // Widened to 64 bits so the sum cannot wrap; ending exactly at the limit is not beyond it.
    return u64{start} + count > di->sectorsBelow1024;
}

KXRESULT OpenLocked(partition_info_tag* pi, u32* handle) {
    if (KXRESULT r = kxLogOpen(pi, handle)) return r;
    KXRESULT r = kxLogLock(*handle);
    // The caller owns the handle only on KX_OK.
    if (r) kxLogClose(*handle);
    return r;
}

void TraceExit(const char* name, KXRESULT r) {
    dprintf("\n%s complete (kxRet == %lu)", name, static_cast<unsigned long>(r));
}

}  // namespace enops
