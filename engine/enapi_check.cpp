// Checks of a partition's file system: the check command's and the one
// that fills the information dialog's figures.
#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/fsengines.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_check.h"

namespace {

// HPFS results of 1001 and up go to the error manager as findings; 1000 and below go back to the
// caller as they are.
constexpr KXRESULT HPFS_FINDING_BASE = 1000;

bool IsFat(const partition_info_tag* pi) { return pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32; }

void SetupCheckErrors() {
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
}

// The error manager's answer replaces the code and may be KX_OK, which lets the caller carry on.
// Without a manager the code itself comes back, so nothing is passed over.
KXRESULT LogCheckError(KXRESULT code, u32 severity) {
    return G_pErrorList ? static_cast<KXRESULT>(G_pErrorList->LogError(static_cast<int>(code), severity, nullptr))
                        : code;
}

}  // namespace

// Runs the checker for the partition's kind and decides whether PI_CHECKED is set. fatVolume
// matters only for FAT: null, or a volume of another class, makes the check build its own.
// readOnly reaches only the NTFS and ext2 checkers.
KXRESULT kxCheckFs(partition_info_tag* pi, VOLUME_BASE* fatVolume, int readOnly) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nkxCheckFs (%c:)  ...", pi->driveLetter);
    // Taken before the check so that only this run's findings count. With 2 unfixed before and 3
    // after, the volume is not clean even when r is KX_OK.
    const u32 unfixedBefore = G_pErrorList ? G_pErrorList->GetUnfixedCount() : 0;
    KXRESULT r = KX_OK;
    bool checked = true;  // false: a kind the check runs on
    switch (pi->fsKind) {
    case FS_FAT:
    case FS_FAT32: {
        checked = false;
        if (FAT_VOLUME* vol = dynamic_cast<FAT_VOLUME*>(fatVolume)) {
            r = static_cast<KXRESULT>(vol->CheckIntegrity());
        } else {
            FAT_VOLUME own(pi);
            r = static_cast<KXRESULT>(own.CheckIntegrity());
        }
        break;
    }
    case FS_HPFS:
        checked = false;
        r = kxHpfsCheckDisk(pi, nullptr);
        if (r > HPFS_FINDING_BASE) r = LogCheckError(r, KX_SEV_CRITICAL);
        break;
    case FS_NTFS:
        checked = false;
        r = ntfsCheck(pi, nullptr, readOnly ? NTFS_CHECK_REPORT_ONLY : 0);
        break;
    case FS_EXT2:
        checked = false;
        r = ext2Check(pi, nullptr, readOnly);
        break;
    case FS_LINUX_SWAP:
        checked = false;
        r = lswapCheck(pi, nullptr);
        break;
    default: r = KX_ERR_NOT_SUPPORTED; break;
    }
    // Findings the error manager let pass still leave the volume unchecked,
    // so that a resize checks it again and stops on them.
    const bool clean = !G_pErrorList || G_pErrorList->GetUnfixedCount() <= unfixedBefore;
    // A kind with no checker is marked although it answers KX_ERR_NOT_SUPPORTED. NTFS does have a
    // case above, so the same answer from ntfsCheck leaves it unmarked.
    if ((r == KX_OK && clean) || checked) pi->flags |= PI_CHECKED;
    enops::TraceExit("kxCheckFs", r);
    return r;
}

KXRESULT enCheck(partition_info_tag* pi, u32) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenCheck (%c) ...", pi->driveLetter);
    auto done = [](KXRESULT r) {
        enops::TraceExit("enCheck", r);
        return r;
    };
    SetupCheckErrors();
    // For an unreadable disk tableSector carries the error code, for example 121, and there is no
    // volume to open.
    if (pi->fsKind == FS_UNREADABLE_DISK) return done(LogCheckError(pi->tableSector, KX_SEV_CRITICAL));

    u32 handle = 0;
    if (KXRESULT r = kxLogOpen(pi, &handle)) return done(r);
    bool locked = kxLogLock(handle) == KX_OK;
    if (!locked) {
        dprintf("enCheck: Unable to lock partition, continue but warn user.\n");
        // The handle is given up here, so the unlock and close at the end run only when locked is
        // true. The check goes on read-only if the manager answers the warning with 0.
        kxLogClose(handle);
        if (KXRESULT r = LogCheckError(KX_ERR_CHECK_WITHOUT_LOCK, KX_SEV_WARNING)) return done(r);
    }
    KXRESULT r;
    if (IsFat(pi)) {
        FAT_VOLUME vol(pi);
        r = kxCheckFs(pi, &vol, locked ? 0 : 1);
    } else {
        r = kxCheckFs(pi, nullptr, locked ? 0 : 1);
    }
    // Must follow kxCheckFs, which may just have changed PI_CHECKED in the flags.
    if (r == KX_OK) kxLegalOps(pi);
    if (locked) {
        kxLogUnlock(handle, 0);
        kxLogClose(handle);
    }
    return done(r);
}

// Fills the figures of the matching kind in out; ext2, swap and unknown kinds leave it untouched.
// Only FAT goes through kxCheckFs, so only there can PI_CHECKED be set; the other checkers are
// called directly.
KXRESULT enInfoCheck(partition_info_tag* pi, check_info_tag* out, u32) {
    if (!pi || !out) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenInfoCheck (%c:)  ...", pi->driveLetter);
    u32 handle = 0;
    if (KXRESULT r = kxLogOpen(pi, &handle)) {
        enops::TraceExit("enInfoCheck", r);
        return r;
    }
    // Without the lock the figures are still worth having.
    bool locked = kxLogLock(handle) == KX_OK;
    SetupCheckErrors();
    FlushOSCache(pi);

    KXRESULT r = KX_OK;
    FAT_VOLUME* vol = nullptr;
    switch (pi->fsKind) {
    case FS_FAT:
    case FS_FAT32:
        vol = new FAT_VOLUME(pi);
        r = kxCheckFs(pi, vol, locked ? 0 : 1);
        // Read whatever r is, so a check that stopped with an error still hands over the volume's
        // figures.
        vol->GetCheckInfo(&out->fat);
        break;
    case FS_HPFS: r = kxHpfsCheckDisk(pi, &out->hpfs); break;
    case FS_NTFS: r = ntfsCheck(pi, &out->ntfs, NTFS_CHECK_REPORT_ONLY); break;
    // The figures are read; what the check command would repair is left.
    case FS_EXT2: r = ext2Check(pi, nullptr, 1); break;
    case FS_LINUX_SWAP: r = lswapCheck(pi, nullptr); break;
    default: break;
    }
    if (locked) kxLogUnlock(handle, 0);
    kxLogClose(handle);
    delete vol;
    kxLegalOps(pi);
    enops::TraceExit("enInfoCheck", r);
    return r;
}
