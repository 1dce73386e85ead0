#include "core/kxdebug.h"
#include "enapi_ops.h"
#include "engine/enapi.h"

namespace enops {

KXRESULT SystemDiskTail(partition_info_tag* pi) {
    if (!pi || !pi->disk || kxIsLogical(pi) || !(pi->disk->flags & DI_SYSTEM_DISK)) return KX_OK;
    return FirstMbrChanged();
}

bool EndsBeyond1024(const disk_info_tag* di, u32 start, u32 count) {
    return u64{start} + count > di->sectorsBelow1024;
}

void TraceExit(const char* name, KXRESULT r) {
    dprintf("\n%s complete (kxRet == %lu)", name, static_cast<unsigned long>(r));
}

}  // namespace enops
