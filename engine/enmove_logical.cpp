// A logical drive moved within the extended partition, its extended boot
// record travelling with it; the extended partition grows down first when
// the drive goes below its start.
#include "core/kxerrormgr.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "engine/enmove.h"
#include "enmove_internal.h"

namespace enmove {
// MoveLogical relies on success here leaving *state at MOVE_STATE_COMMITTED: until it is set to
// MOVE_STATE_UNDOABLE, a failure skips the undo, as the drive's entry is still untouched.
KXRESULT CheckBefore(partition_info_tag* pi, PROGRESS& scope, u32* state);
KXRESULT CheckAfter(partition_info_tag* pi, PROGRESS& scope);
}  // namespace enmove

// A logical drive of the extended partition that starts before `sector`.
bool enmove::LogicalBefore(partition_info_tag* ext, u32 sector, const partition_info_tag* self) {
    for (partition_info_tag* p = ext->next; p && kxIsLogical(p); p = p->next)
        if (p != self && !kxIsLink(p) && !kxIsFree(p) && p->startSector < sector) return true;
    return false;
}

// The extended partition's first record again as an empty one that links
// to the first logical drive, when none starts there any more.
KXRESULT enmove::RebuildLeadingFree(partition_info_tag* ext, partition_info_tag* pi) {
    if (LogicalBefore(ext, pi->startSector, pi)) return KX_OK;
    KXRESULT r = kxDelete1stFree(ext);
    if (r == KX_ERR_FIRST_FREE_UNEXPECTED) r = KX_OK;
    // When the drive's own record sits on the extended partition's first sector the chain already
    // begins there, so an empty record is made only if a gap precedes it.
    if (r == KX_OK && ext->startSector < pi->tableSector) {
        r = kxCreate1stFree(ext, ext->startSector);
        if (r == KX_OK) r = kxAdd1stEpbrPi(ext);
    }
    return r;
}

using enmove::LogicalBefore;
using enmove::RebuildLeadingFree;

// Works from the saved fields, not the live ones, so SaveState must have filled them for this
// drive; they also supply the place and type the undo returns to.
KXRESULT MoveLogical(partition_info_tag* pi, u32 newStart, u32* state, u32 testFlags) {
    if (!pi || !pi->disk || !state) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = pi->disk;
    partition_info_tag* ext = di->extendedPi;
    if (!ext) return KX_ERR_LINK_WITHOUT_EXTENDED;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    if (KXRESULT r = enmove::CheckBefore(pi, scope, state)) return r;

    const u32 oldStart = pi->savedStart;
    const u32 count = pi->savedCount;
    const u32 oldRecord = pi->savedTableSector;
    // These keep the unsigned sums from wrapping: with the drive at 1063 and its record at 1000, a
    // newStart below 63 would put the new record before sector 0.
    if (count == 0 || oldRecord >= oldStart || newStart < oldStart - oldRecord ||
        u64{newStart} + count > 0xFFFFFFFFu)
        return KX_ERR_BAD_ARGUMENT;
    // From here on each exit has to put the free entries back with kxAddFree.
    vRemoveFree(di);
    const u32 newRecord = newStart - (oldStart - oldRecord);
    partition_info_tag* clone = nullptr;
    KXRESULT r = kxClonePi(pi, &clone);
    if (r != KX_OK) {
        KXRESULT rebuilt = kxAddFree(di);
        return r ? r : rebuilt;
    }
    clone->volume = nullptr;

    bool noted = false;
    bool placed = false;  // the entry was moved or resized on disk
    const bool down = newStart < oldStart;
    if (down) {
        // The entry spans both places while data travels: 300 sectors going from 1000 to 900 need
        // 400, covering 900 to 1299, and are trimmed to 300 afterwards.
        const u32 unionCount = oldStart + count - newStart;
        if (newRecord < ext->startSector) r = MoveExtended(ext, newRecord, 1);
        if (r == KX_OK && ext->startSector >= newRecord) {
            r = kxDelete1stFree(ext);
            if (r == KX_ERR_FIRST_FREE_UNEXPECTED) r = KX_OK;
            // Set even if the delete failed, so the leading record is rebuilt on the way out in
            // either case.
            noted = true;
        }
        if (r == KX_OK) {
            *state = MOVE_STATE_UNDOABLE;
            r = kxChangePartType(pi, PT_TYPE_RECOVERABLE, FS_RECOVERABLE);
        }
        if (r == KX_OK) {
            r = kxMovePartition(pi, newStart, unionCount);
            placed = r == KX_OK;
        }
        if (r == KX_OK) r = MoveVolume(pi, clone, state, testFlags, MOVE_MODE_MOVE);
        if (r == KX_OK) r = kxResizePartition(pi, count);
    } else {
        *state = MOVE_STATE_UNDOABLE;
        r = kxChangePartType(pi, PT_TYPE_RECOVERABLE, FS_RECOVERABLE);
        if (r == KX_OK) {
            r = kxResizePartition(pi, newStart + count - oldStart);
            placed = r == KX_OK;
        }
        if (r == KX_OK) {
            // The clone becomes the source, still at the old start with the widened size, while
            // pi's fields describe the destination without the disk's table having changed.
            clone->sectorCount = pi->sectorCount;
            // Where the data goes; the table follows once it is there. The
            // new record sector already gives the hidden-sector count.
            pi->startSector = newStart;
            pi->sectorCount = count;
            pi->tableSector = newRecord;
            r = MoveVolume(pi, clone, state, testFlags, MOVE_MODE_MOVE);
            // Puts pi back in line with the entry on disk, so kxMovePartition starts from the real
            // place; the undo below resets the same fields for the remaining case.
            if (r == KX_OK || *state == MOVE_STATE_COMMITTED) {
                pi->startSector = oldStart;
                pi->sectorCount = clone->sectorCount;
                pi->tableSector = oldRecord;
            }
        }
        if (r == KX_OK) r = kxMovePartition(pi, newStart, count);
        if (r == KX_OK && !LogicalBefore(ext, newStart, pi)) noted = true;
    }
    if (r == KX_OK) r = kxChangePartType(pi, enmove::MovedType(pi->savedType, false, true), pi->savedKind);
    if (r == KX_OK) r = enmove::CheckAfter(pi, scope);

    KXRESULT undo = KX_OK;
    if (*state != MOVE_STATE_COMMITTED) {
        // The fields must first match the entry as it lies on disk: in the 1000 to 900 example
        // they read 900 and 400 before the entry is moved back to 1000 and 300.
        pi->startSector = down && placed ? newStart : oldStart;
        pi->sectorCount = placed ? (down ? oldStart + count - newStart : newStart + count - oldStart) : count;
        pi->tableSector = down && placed ? newRecord : oldRecord;
        if (placed) undo = down ? kxMovePartition(pi, oldStart, count) : kxResizePartition(pi, count);
        KXRESULT typed = kxChangePartType(pi, pi->savedType, pi->savedKind);
        if (undo == KX_OK) undo = typed;
    }
    // Comes after the undo, because pi's final position decides whether a leading record is
    // needed.
    if (noted) {
        KXRESULT rebuilt = RebuildLeadingFree(ext, pi);
        if (undo == KX_OK) undo = rebuilt;
    }
    kxFreeClone(&clone);
    KXRESULT rebuilt = kxAddFree(di);
    if (undo == KX_OK) undo = rebuilt;
    return r ? r : undo;
}
