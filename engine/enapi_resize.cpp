// The resize of a partition with its file system: FAT through its own layout
// change, an extended partition by moving and resizing its link, every other
// kind through the partition resize. The volume is locked and away from the
// system throughout and checked before and after.
#include <optional>

#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/limits.h"
#include "core/progress.h"
#include "core/restartflags.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enmove.h"
#include "engine/ntlayer.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 UIS_RESIZING_PARTITION = 1034;
constexpr u32 UIS_CONVERTING_PARTITION = 1025;
constexpr KXRESULT KX_CANCELLED = 7;
constexpr int FAT_NOT_ENOUGH_FREE_SPACE = 2008;
constexpr u16 REBOOT_OP_FAT_GEOMETRY = 9;
constexpr u16 REBOOT_OP_RESIZE = 8;
// A mount that keeps answering "cancelled" is tried this often, no more.
constexpr int MOUNT_ATTEMPTS = 3;

bool IsFat(u8 kind) { return kind == FS_FAT || kind == FS_FAT32; }

bool Checked(u8 kind) {
    return IsFat(kind) || kind == FS_NTFS || kind == FS_HPFS || kind == FS_LINUX_SWAP || kind == FS_EXT2;
}

// The share of the progress bar each of the two checks takes.
u32 CheckShare(u8 kind) {
    if (IsFat(kind)) return 7;
    if (kind == FS_NTFS || kind == FS_EXT2) return 10;
    if (kind == FS_HPFS) return 15;
    return 0;
}

bool ChangesFatType(const partition_info_tag* pi, FAT_LIMITS* target) {
    return (pi->fsKind == FS_FAT && target->fatType == FAT_LIMITS_FAT32) ||
           (pi->fsKind == FS_FAT32 && target->fatType == FAT_LIMITS_FAT16);
}

// A layout that needs free space the volume has only after a step of one
// cylinder more (growing) or less (shrinking) is reached through that step.
KXRESULT ChangeFatGeometry(partition_info_tag* pi, FAT_VOLUME* vol, FAT_LIMITS* target, u32 flags) {
    const int test = (flags & 0x1) ? 1 : 0;
    int r = vol->ChangeGeometry(target, test);
    if (r != FAT_NOT_ENOUGH_FREE_SPACE) return static_cast<KXRESULT>(r);
    const u32 start = target->start, wanted = target->GetSize();
    const u32 cylinder = u32{pi->disk->heads} * pi->disk->sectorsPerTrack;
    const u32 current = pi->sectorCount;
    if (cylinder == 0) return static_cast<KXRESULT>(r);
    if (wanted > current) {
        if (u64{current} + cylinder < wanted) {
            target->InitLimitsForBatch(start, current + cylinder);
            r = vol->ChangeGeometry(target, test);
        }
    } else {
        for (u32 step = 1; step <= 3 && r == FAT_NOT_ENOUGH_FREE_SPACE; ++step) {
            u64 size = u64{wanted} + u64{step} * cylinder;
            if (size >= pi->sectorCount) break;
            target->InitLimitsForBatch(start, static_cast<u32>(size));
            r = vol->ChangeGeometry(target, test);
        }
    }
    target->InitLimitsForBatch(start, wanted);
    if (r == KX_OK) r = vol->ChangeGeometry(target, test);
    return static_cast<KXRESULT>(r);
}

KXRESULT ResizeExtended(partition_info_tag* pi, PARTITION_LIMITS* target, u32 flags, u32* quarantine) {
    if (target->start != pi->startSector)
        if (KXRESULT r = enMove(pi, target->start, flags)) return r;
    const u32 size = target->GetSize();
    if (size != pi->sectorCount) {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        scope.SetText(UIS_RESIZING_PARTITION);
        if (KXRESULT r = kxResize(pi, size, flags, quarantine)) return r;
    }
    const bool high = enops::EndsBeyond1024(pi->disk, pi->startSector, pi->sectorCount);
    if (high && pi->type == 0x05) return kxChangePartType(pi, 0x0F, pi->fsKind);
    if (!high && pi->type == 0x0F) return kxChangePartType(pi, 0x05, pi->fsKind);
    return KX_OK;
}

}  // namespace

KXRESULT enResize(partition_info_tag* pi, PARTITION_LIMITS* target, u32 flags) {
    if (!pi || !pi->disk || !target) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenResize (%c:)...", pi->driveLetter);
    const u32 memBefore = kxQueryCoreAvail();
    const u8 kind = pi->fsKind;
    FAT_LIMITS* fatTarget = IsFat(kind) ? dynamic_cast<FAT_LIMITS*>(target) : nullptr;
    if (IsFat(kind) && !fatTarget) return KX_ERR_BAD_ARGUMENT;

    // The stale copies of the boot record go before anything changes, and
    // before the lock: they are also files of the volume, which the engine
    // locks while it removes them.
    if (KXRESULT r = enops::SystemDiskTail(pi)) return r;
    u32 handle = 0;
    if (KXRESULT r = enops::OpenLocked(pi, &handle)) return r;
    osNotifyDismount(pi);
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);

    std::optional<PROGRESS> scope;
    if (kind != FS_EXTENDED) {
        scope.emplace(PROGRESS_CANCEL_ALLOWED);
        scope->SetText(fatTarget && ChangesFatType(pi, fatTarget) ? UIS_CONVERTING_PARTITION : UIS_RESIZING_PARTITION);
    }
    const u32 share = CheckShare(kind);
    FAT_VOLUME* vol = IsFat(kind) ? new FAT_VOLUME(pi) : nullptr;
    u32 quarantine = 0;
    KXRESULT r = KX_OK;

    if (Checked(kind)) {
        if (!(pi->flags & PI_CHECKED)) {
            if (scope) scope->SetRange(0, share);
            r = kxCheckFs(pi, vol, 0);
        }
        // From here on the partition changes: the mark would no longer hold.
        pi->flags &= ~PI_CHECKED;
    }
    if (scope) scope->SetRange(share, 100 - share);

    bool changing = false;
    if (r == KX_OK) {
        changing = true;
        if (vol) {
            if (!vol->vars) r = static_cast<KXRESULT>(vol->Init());
            if (r == KX_OK) r = ChangeFatGeometry(pi, vol, fatTarget, flags);
            kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_FAT_GEOMETRY, pi);
        } else if (kind == FS_EXTENDED) {
            r = ResizeExtended(pi, target, flags, &quarantine);
        } else {
            r = kxResize(pi, target->GetSize(), flags, &quarantine);
            kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_RESIZE, pi);
        }
    }
    if (r == KX_OK && Checked(kind)) {
        if (scope) scope->SetRange(100 - share, 100);
        r = kxCheckFs(pi, vol, 0);
    }
    if (r == KX_OK && scope) r = static_cast<KXRESULT>(scope->Done());
    // A failure once the partition started changing leaves the volume
    // away from the system until the next restart.
    if (r != KX_OK && changing) quarantine = 1;

    // A resize refused before the partition changed gives the volume back
    // to the system as well: it is as it was.
    if (r == KX_OK || r == KX_CANCELLED || !changing) {
        KXRESULT mounted = osNotifyMount(pi);
        for (int i = 1; mounted == KX_CANCELLED && i < MOUNT_ATTEMPTS; ++i) mounted = osNotifyMount(pi);
        if (mounted) {
            quarantine = 1;
            // A cancel or an earlier failure stays the result: the batch
            // stops on a cancel without a word.
            if (r == KX_OK) r = mounted;
        }
    }
    if (r == KX_OK && kind == FS_UNFORMATTED) quarantine = 1;
    kxLogUnlock(handle, quarantine ? UNLOCK_QUARANTINE : 0);
    kxLogClose(handle);
    if (r == KX_OK) kxResetLegalOps();
    delete vol;
    scope.reset();

    const u32 memAfter = kxQueryCoreAvail();
    dprintf("enResize: Mem before = %ld\tMem After = %ld\tDiff = %ld\r\n", static_cast<long>(memBefore),
            static_cast<long>(memAfter), static_cast<long>(memBefore) - static_cast<long>(memAfter));
    enops::TraceExit("enResize", r);
    return r;
}
