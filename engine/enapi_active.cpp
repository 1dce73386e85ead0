/*
 * Carries out a queued "set active" on a partition, along with the hiding and unhiding that go
 * with it. The flags on the partitions say what is wanted: OP_ACTIVE on the target, OP_HIDE on its
 * neighbours, OP_UNHIDE on the target again. The system disk step comes first, then the boot
 * indicators, then the hides and the unhide, and a failure skips all the later steps.
 */
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/restartflags.h"
#include "enapi_ops.h"
#include "engine/enapi.h"

// The first row holds the FAT and NTFS types, the second the same types plus 0x10, their hidden
// forms: 0x07 becomes 0x17.
bool enActiveHidesOthers(u8 type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x0B: case 0x0C: case 0x07:
    case 0x11: case 0x14: case 0x16: case 0x1E: case 0x1B: case 0x1C: case 0x17:
        return true;
    default:
        return false;
    }
}

namespace {

bool IsPrimaryData(const partition_info_tag* p) {
    return !kxIsLogical(p) && !kxIsFree(p) && !kxIsLink(p);
}

// Start, end and type are passed as the partition has them, so only the indicator is meant to
// change.
KXRESULT WriteBootIndicator(partition_info_tag* p, u8 indicator) {
    return ModifyPt(p->disk, p->tableSector, p->tableIndex, p->startSector, static_cast<u32>(kxPiEnd(p) - 1),
                    indicator, p->type);
}

}  // namespace

KXRESULT enSetActive(partition_info_tag* pi) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenSetActive ...");
    if (!(pi->flags & OP_ACTIVE)) {
        KXRESULT r = enops::SystemDiskTail(pi);
        enops::TraceExit("enSetActive", r);
        return r;
    }
    disk_info_tag* di = pi->disk;
    partition_info_tag* current = nullptr;
    for (partition_info_tag* p = di->firstPi; p && !current; p = p->next)
        if (IsPrimaryData(p) && (p->flags & PI_ACTIVE)) current = p;

    // Before the boot indicators; the hides and the unhide below remove the
    // copies before their writes as well, and find none left.
    KXRESULT r = enops::SystemDiskTail(pi);
    if (r == KX_OK && current != pi) {
        // The new partition is marked before the old one is cleared, so a failure of this write
        // leaves the old one active. Each PI_ACTIVE flag follows only after its own write has
        // succeeded.
        r = WriteBootIndicator(pi, 0x80);
        if (r == KX_OK) {
            pi->flags |= PI_ACTIVE;
            if (current) {
                r = WriteBootIndicator(current, 0);
                if (r == KX_OK) current->flags &= ~PI_ACTIVE;
            }
        }
    }
    if (r == KX_OK) {
        kxResetLegalOps(di);
        if (enActiveHidesOthers(pi->type))
            for (partition_info_tag* p = di->firstPi; p && r == KX_OK; p = p->next)
                if (p != pi && IsPrimaryData(p) && (p->flags & OP_HIDE)) r = enHide(p, 0x1);
    }
    if (r == KX_OK && (pi->flags & OP_UNHIDE)) {
        r = enHide(pi, 0);
        if (di->flags & DI_SYSTEM_DISK) pi->flags &= ~OP_HIDE;
    }
    if (r == KX_OK && (pi->flags & PI_ACTIVE) && !kxIsLogical(pi)) kxSetForceRebootFlag(1);
    enops::TraceExit("enSetActive", r);
    return r;
}
