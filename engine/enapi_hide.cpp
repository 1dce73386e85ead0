#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/restartflags.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"

namespace {

constexpr u16 REBOOT_OP_HIDE = 16;
constexpr u16 REBOOT_OP_UNHIDE = 17;

u8 SwappedPair(u8 type) {
    if (type == enops::TYPE_HIDE_PAIR_A) return enops::TYPE_HIDE_PAIR_B;
    if (type == enops::TYPE_HIDE_PAIR_B) return enops::TYPE_HIDE_PAIR_A;
    return 0;
}

u8 HiddenType(u8 type) {
    u8 pair = SwappedPair(type);
    return pair ? pair : static_cast<u8>(type | 0x10);
}

u8 UnhiddenType(u8 type) {
    u8 pair = SwappedPair(type);
    return pair ? pair : static_cast<u8>(type & 0x0F);
}

KXRESULT MakeInactive(partition_info_tag* pi) {
    KXRESULT r = ModifyPt(pi->disk, pi->tableSector, pi->tableIndex, pi->startSector,
                          static_cast<u32>(kxPiEnd(pi) - 1), 0, pi->type);
    if (r == KX_OK) pi->flags &= ~PI_ACTIVE;
    return r;
}

}  // namespace

KXRESULT enHide(partition_info_tag* pi, u32 flags) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    const bool hide = (pi->flags & OP_HIDE) != 0;
    // Unhiding a type that is not hidden would strip its high bits (0x83
    // would become 0x03).
    if (!hide && !(pi->flags & OP_UNHIDE)) return KX_ERR_NOT_SUPPORTED;
    const bool quiet = (flags & 0x1) != 0;
    disk_info_tag* di = pi->disk;
    u32 handle = 0;
    bool opened = false;
    KXRESULT r = KX_OK;
    u8 type;

    if (hide) {
        dprintf("\nenHide (hiding partition %c:) ...", pi->driveLetter);
        if (!quiet) {
            if (!(pi->flags & PI_LOCKED)) {
                if ((r = enops::OpenLocked(pi, &handle))) return r;
                opened = true;
            }
            if (pi->driveLetter != '*') r = osNotifyDelete(pi);
        }
        if (r == KX_OK && (pi->flags & PI_ACTIVE) && !(di->flags & DI_SYSTEM_DISK)) r = MakeInactive(pi);
        kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_HIDE, pi);
        type = HiddenType(pi->type);
    } else {
        dprintf("\nenHide (unhiding partition with new drive letter %c:) ...", pi->driveLetter);
        type = UnhiddenType(pi->type);
        kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_UNHIDE, pi);
    }

    // The stale copies of the boot record go before its one write: a cut
    // between leaves copies of a record that is still the disk's, never
    // copies an antivirus would restore over the new one.
    if (r == KX_OK) r = enops::SystemDiskTail(pi);
    if (r == KX_OK) r = kxChangePartType(pi, type, pi->fsKind);
    if (r == KX_OK && !hide && pi->driveLetter != '*' && osQueryCanMount(type, pi->fsKind)) r = osNotifyMount(pi);
    kxResetLegalOps(di);
    if (opened) {
        kxLogUnlock(handle, 0);
        kxLogClose(handle);
        pi->driveLetter = '*';
    }
    enops::TraceExit("enHide", r);
    return r;
}
