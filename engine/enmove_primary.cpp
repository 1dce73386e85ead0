// A primary partition moved within its disk: while the data travels its
// entry covers both extents and carries the recoverable type, so no system
// mounts the half-moved volume.
#include "core/kxerrormgr.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "core/restart.h"
#include "enapi_ops.h"
#include "engine/enmove.h"
#include "enmove_internal.h"

namespace enmove {

// The check before a move and the progress range the move then gets.
KXRESULT CheckBefore(partition_info_tag* pi, PROGRESS& scope, u32* state) {
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);
    // The check after the move would refuse such a kind once its data had
    // travelled: it is refused before anything is written.
    if (!kxCanMovePartType(pi)) return KX_ERR_NOT_SUPPORTED;
    if (CheckedBeforeMove(pi->fsKind) && !(pi->flags & PI_CHECKED)) {
        scope.SetRange(0, CHECK_END);
        if (KXRESULT r = Check(pi)) return r;
        scope.SetRange(MOVE_START, MOVE_END);
    } else {
        scope.SetRange(0, MOVE_END);
    }
    pi->flags &= ~PI_CHECKED;
    *state = MOVE_STATE_COMMITTED;
    return KX_OK;
}

KXRESULT CheckAfter(partition_info_tag* pi, PROGRESS& scope) {
    // The move is done: a cancel asked for now must not leave it reported
    // as cancelled and its volume held back.
    scope.DisableCancel();
    scope.SetRange(POST_CHECK_START, 100);
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);
    if (KXRESULT r = Check(pi)) return r;
    return static_cast<KXRESULT>(scope.Done());
}

}  // namespace enmove

KXRESULT MovePrimary(partition_info_tag* pi, u32 newStart, u32* state, u32 testFlags) {
    if (!pi || !pi->disk || !state) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = pi->disk;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    if (KXRESULT r = enmove::CheckBefore(pi, scope, state)) return r;

    const u32 oldStart = pi->savedStart;
    const u32 count = pi->savedCount;
    if (count == 0 || u64{newStart} + count > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    if (kxFindPart(di->firstPi, newStart, newStart + count - 1, FIND_EXTENDED)) return KX_ERR_NOT_SUPPORTED;

    partition_info_tag* clone = nullptr;
    if (KXRESULT r = kxClonePi(pi, &clone)) return r;
    clone->volume = nullptr;
    vRemoveFree(di);
    *state = MOVE_STATE_UNDOABLE;
    KXRESULT r = kxChangePartType(pi, PT_TYPE_RECOVERABLE, FS_RECOVERABLE);
    if (r == KX_OK) {
        if (newStart > oldStart) {
            r = kxUpdatePt(pi, oldStart, newStart + count);
            clone->startSector = newStart;
            clone->sectorCount = count;
            if (r == KX_OK) r = MoveVolume(clone, pi, state, testFlags, MOVE_MODE_MOVE);
        } else {
            r = kxUpdatePt(pi, newStart, oldStart + count);
            if (r == KX_OK) r = MoveVolume(pi, clone, state, testFlags, MOVE_MODE_MOVE);
        }
    }
    if (r == KX_OK) r = kxUpdatePt(pi, newStart, newStart + count);
    if (r == KX_OK) {
        u8 type = enmove::MovedType(pi->savedType, enops::EndsBeyond1024(di, newStart, count), false);
        r = kxChangePartType(pi, type, pi->savedKind);
    }
    if (r == KX_OK) r = enmove::CheckAfter(pi, scope);

    if (*state == MOVE_STATE_UNDOABLE) {
        kxUpdatePt(pi, oldStart, oldStart + count);
        kxChangePartType(pi, pi->savedType, pi->savedKind);
    }
    kxFreeClone(&clone);
    KXRESULT rebuilt = kxAddFree(di);
    return r ? r : rebuilt;
}
