// The entry of a partition move: the new start aligned within the room the
// neighbours leave, the volume locked and taken from the system, and the
// move handed to the form for the partition's place.
#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/restartflags.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enmove.h"
#include "enmove_internal.h"
#include "engine/ntlayer.h"

namespace {

constexpr u32 HIGHEST_START = 0xF0000000u;
constexpr u16 REBOOT_OP_MOVE = 11;

// The new start on the partition's cylinder grid, kept within the room;
// 508 when that leaves it where it is.
KXRESULT AlignedStart(partition_info_tag* pi, u32 newStart, u32* out) {
    move_info_tag room{};
    enGetMoveInfo(pi, &room);
    const u32 start = pi->startSector;
    const u32 cyl = pi->cylinderSize;
    const u32 offset = pi->toNextCylinder;
    u64 d;
    if (newStart < start) {
        d = kxRoundPos(offset, cyl, newStart, ROUND_DOWN);
        const u64 lowest = start > room.leftRoom ? start - room.leftRoom : 0;
        while (cyl && d < lowest) d += cyl;
        if (d >= start) d = start;
    } else {
        d = kxRoundPos(offset, cyl, newStart, ROUND_UP);
        const u64 highest = u64{start} + room.rightRoom;
        while (cyl && d > highest) d -= cyl;
        if (d <= start) d = start;
    }
    if (d == start) {
        dprintf("kxMove: ulStartSect == pi->StartSect\n");
        return KX_ERR_NO_CHANGE;
    }
    *out = static_cast<u32>(d);
    return KX_OK;
}

}  // namespace

KXRESULT kxMove(partition_info_tag* pi, u32 newStart, u32 testFlags) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nkxMove ...");
    // A start this high is a caller's mistake, never a request for sector 0.
    if (newStart > HIGHEST_START) {
        dprintf("GUI error, kxMove( pi, %lu)\n", static_cast<unsigned long>(newStart));
        enops::TraceExit("kxMove", KX_ERR_BAD_ARGUMENT);
        return KX_ERR_BAD_ARGUMENT;
    }
    SaveState(pi);
    u32 d = 0;
    KXRESULT r = AlignedStart(pi, newStart, &d);
    if (r != KX_OK) {
        enops::TraceExit("kxMove", r);
        return r;
    }

    u32 handle = 0;
    if ((r = kxLogOpen(pi, &handle))) {
        enops::TraceExit("kxMove", r);
        return r;
    }
    const bool locking = !(pi->flags & PI_LOCKED);
    if (locking) r = kxLogLock(handle);
    if (r == KX_OK) r = ntNotifyDismount(pi);
    if (r != KX_OK) {
        if (locking && (pi->flags & PI_LOCKED)) kxLogUnlock(handle, 0);
        kxLogClose(handle);
        enops::TraceExit("kxMove", r);
        return r;
    }

    u32 state = MOVE_STATE_COMMITTED;
    u32 quarantine = 1;
    enmove::MOVE_RECORD record;
    if (pi->fsKind == FS_EXTENDED) {
        quarantine = 0;
        r = MoveExtended(pi, d, 1);
    } else {
        const bool logical = kxIsLogical(pi);
        const u32 table = logical ? d - (pi->savedStart - pi->savedTableSector) : pi->tableSector;
        const u8 type = enmove::MovedType(pi->savedType, enops::EndsBeyond1024(pi->disk, d, pi->savedCount), logical);
        r = record.Begin(pi, pi->savedStart, d, pi->savedCount, table, type, pi->savedKind);
        if (r == KX_OK) r = logical ? MoveLogical(pi, d, &state, testFlags) : MovePrimary(pi, d, &state, testFlags);
        // Refused, or given back whole: the record has nothing left to
        // finish; a move cut short after its point of no return keeps it. A
        // finished move keeps it through the fix-ups below, which the
        // engine's start does again for a record it finds left over.
        if (r != KX_OK && (state == MOVE_STATE_UNDOABLE || !(pi->flags & PI_HIDDEN_RECOVERABLE))) record.End();
    }
    if (r == KX_OK) {
        if (pi->fsKind == FS_UNFORMATTED) r = UpdateUnformatted(pi);
        // The data is at its new place by now: boot files that could not be
        // brought up to date are shown as a warning, not as a failed move.
        KXRESULT noted = record.BeginFixUps();
        if (r == KX_OK) r = noted;
        if (KXRESULT n = NotifyPartitionInfo(NOTIFY_MOVED, pi, &quarantine, pi->savedStart, d)) {
            dprintf("\nkxMove: NotifyPartitionInfo %lu", static_cast<unsigned long>(n));
            if (G_pErrorList) G_pErrorList->LogError(static_cast<int>(n), KX_SEV_WARNING, nullptr);
        }
        KXRESULT cleared = record.End();
        if (r == KX_OK) r = cleared;
    } else if (pi->fsKind != FS_EXTENDED) {
        quarantine = state == MOVE_STATE_UNDOABLE ? 0 : 1;
    }

    if (locking) {
        kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_MOVE, pi);
        KXRESULT u = kxLogUnlock(handle, quarantine);
        if (r == KX_OK) r = u;
    }
    kxLogClose(handle);
    if (r == KX_OK) r = osNotifyMount(pi);
    kxResetLegalOps();
    enops::TraceExit("kxMove", r);
    return r;
}
