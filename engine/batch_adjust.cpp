// ADJUST and ADJUST_FAT: a move, a resize, or both, chosen by how the new
// first sector and size compare with the recorded ones. A two-step change
// runs its steps in the two halves of the executor's progress range.
#include "batch_internal.h"
#include "core/limits.h"
#include "core/progress.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"

namespace {

enum class Step { none, move, resize };

struct Plan {
    u16 status = 0;  // 0: nothing to announce
    u32 distance = 0;
    u8 targetKind = 0;
    Step first = Step::none;
    Step second = Step::none;
};

Plan Choose(const KXBatchAdjust& op, const KXBatchFATAdjust* fat) {
    const UNIQUE_PARTITION_ID& id = op.id;
    u32 ns = op.newStart, os = id.startSector;
    u32 nc = op.newEnd - op.newStart, oc = id.endSector - id.startSector;
    Plan p;
    if (!fat && ns == os && nc == oc) return p;
    if (!fat && id.fsKind == FS_EXTENDED) {
        // An extended partition is moved and resized by its resize alone.
        p.status = BATCH_RESIZE;
        p.first = Step::resize;
        return p;
    }
    if (ns != os) {
        bool down = ns < os;
        p.distance = down ? os - ns : ns - os;
        if (nc == oc) {
            p.status = down ? BATCH_MOVE_DOWN : BATCH_MOVE_UP;
            // A FAT line's cluster size, FAT type and root capacity are not
            // applied: the move alone keeps the volume's layout.
            p.first = Step::move;
        } else if (down) {
            p.status = BATCH_RESIZE_MOVE_DOWN;
            p.first = Step::move;
            p.second = Step::resize;
        } else {
            p.status = BATCH_RESIZE_MOVE_UP;
            p.first = Step::resize;
            p.second = Step::move;
        }
        return p;
    }
    p.status = BATCH_RESIZE;
    p.first = Step::resize;
    if (fat && id.fsKind == FS_FAT && fat->fatType == FAT_LIMITS_FAT32) {
        p.status = BATCH_CONVERT;
        p.targetKind = FS_FAT32;
    } else if (fat && id.fsKind == FS_FAT32 && fat->fatType == FAT_LIMITS_FAT16) {
        p.status = BATCH_CONVERT;
        p.targetKind = FS_FAT;
    }
    return p;
}

}  // namespace

KXRESULT KXBatchAdjust::RunAdjust(const KXBatchFATAdjust* fat, u16 index, u16 count, int* changed,
                                  partition_info_tag* live) {
    PARTITION_LIMITS plain;
    FAT_LIMITS fatLimits;
    PARTITION_LIMITS* limits = fat ? &fatLimits : &plain;
    limits->InitLimitsForBatch(newStart, newEnd - newStart);
    if (fat) fatLimits.InitFATLimitsForBatch(fat->clusterBytes, fat->fatType, fat->rootEntries);

    Plan plan = Choose(*this, fat);
    if (plan.status) {
        current_op_tag status = StatusRecord(index, count, plan.status);
        status.target.sectorCount = newEnd - newStart;
        status.target.extra = plan.distance;
        status.target.fsKind = plan.targetKind;
        SendStatus(&status);
    }

    u32 flags = BadSectorFlag() | EaFlag();
    PROGRESS* scope = PROGRESS::Current();
    u32 lo = scope ? scope->GetRangeStart() : 0, hi = scope ? scope->GetRangeEnd() : 0;
    u32 mid = lo + (hi - lo) / 2;
    auto run = [&](Step step) -> KXRESULT {
        if (step == Step::move) return enMove(live, newStart, flags);
        return enResize(live, limits, flags);
    };
    if (plan.first != Step::none) {
        if (scope && plan.second != Step::none) scope->SetRange(lo, mid);
        if (KXRESULT r = run(plan.first)) return r;
    }
    if (plan.second != Step::none) {
        if (scope) scope->SetRange(mid, hi);
        if (KXRESULT r = run(plan.second)) {
            // The first step changed the disk already and is not undone.
            if (changed) *changed = 1;
            return r;
        }
    }
    if (changed) *changed = 1;

    if (plan.targetKind == FS_FAT) {
        // Back on FAT the volume gets a letter again and is mounted.
        live->driveLetter = fat->driveLetter;
        live->flags |= PI_LETTER_KNOWN;
        return osNotifyMount(live);
    }
    if (plan.targetKind == FS_FAT32 && live->driveLetter != '*') {
        // The system has no access to a FAT32 volume: its letter goes.
        return BatchRemoveLetter(live);
    }
    return KX_OK;
}

KXRESULT KXBatchAdjust::ExecuteOp(u16 index, u16 count, int* changed) {
    if (changed) *changed = 0;
    partition_info_tag* live = nullptr;
    if (KXRESULT r = FindLive("Adjust::ExecuteOp", BATCH_ALL_CLASSES, &live)) return r;
    return RunAdjust(nullptr, index, count, changed, live);
}

KXRESULT KXBatchFATAdjust::ExecuteOp(u16 index, u16 count, int* changed) {
    if (changed) *changed = 0;
    partition_info_tag* live = nullptr;
    if (KXRESULT r = FindLive("FATAdjust::ExecuteOp", BATCH_ALL_CLASSES, &live)) return r;
    return RunAdjust(this, index, count, changed, live);
}
