// The start of the extended partition moved down: it holds no data of its
// own, only the links of its logical drives, which count from its start.
#include "core/kxpartedit.h"
#include "enapi_ops.h"
#include "engine/enmove.h"

namespace {

bool RecordStartsAt(partition_info_tag* ext, u32 sector) {
    for (partition_info_tag* p = ext->next; p && kxIsLogical(p); p = p->next)
        if (!kxIsFree(p) && p->startSector == sector) return true;
    return false;
}

}  // namespace

KXRESULT MoveExtended(partition_info_tag* ext, u32 newStart, u32) {
    if (!ext || !ext->disk || ext->fsKind != FS_EXTENDED) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = ext->disk;
    const u64 end = kxPiEnd(ext);
    if (newStart >= end) return KX_ERR_BAD_ARGUMENT;
    // Only down: a start moved up could leave a logical drive's record outside.
    if (newStart >= ext->startSector) return KX_ERR_NOT_SUPPORTED;
    const bool hadFree = (di->flags & DI_FREE_BUILT) != 0;
    if (hadFree) vRemoveFree(di);
    const u32 oldStart = ext->startSector;

    KXRESULT r = kxChangePartType(ext, PT_TYPE_RECOVERABLE, FS_RECOVERABLE);
    if (r == KX_OK) {
        // Nothing to delete when the first record holds a logical drive.
        r = kxDelete1stFree(ext);
        if (r == KX_ERR_FIRST_FREE_UNEXPECTED) r = KX_OK;
    }
    const bool leadingFree = !RecordStartsAt(ext, newStart);
    // The new first record must lie inside the extended partition before
    // it can be written, so the entry moves first.
    if (r == KX_OK) r = kxUpdatePt(ext, newStart, static_cast<u32>(end));
    if (r == KX_OK && leadingFree) {
        r = kxCreate1stFree(ext, newStart);
        if (r != KX_OK) kxUpdatePt(ext, oldStart, static_cast<u32>(end));
    }
    for (partition_info_tag* p = ext->next; r == KX_OK && p && kxIsLogical(p); p = p->next)
        if (!kxIsFree(p) && p->tableIndex != PI_NO_TABLE_INDEX)
            r = kxUpdatePt(p, p->startSector, static_cast<u32>(kxPiEnd(p)));
    if (r == KX_OK) {
        u8 type = enops::EndsBeyond1024(di, newStart, static_cast<u32>(end - newStart)) ? 0x0F : 0x05;
        r = kxChangePartType(ext, type, FS_EXTENDED);
    }
    if (r == KX_OK && leadingFree) r = kxAdd1stEpbrPi(ext);
    if (hadFree) {
        KXRESULT rebuilt = kxAddFree(di);
        if (r == KX_OK) r = rebuilt;
    }
    return r;
}
