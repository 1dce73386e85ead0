// The check before and after a move, and the volume object a move works on.
#include <new>

#include "core/kxpartedit.h"
#include "core/restart.h"
#include "core/volbase.h"
#include "engine/enmove.h"
#include "ext2/ext2.h"
#include "ext2/ext2_volume.h"
#include "fat/fat_volume.h"
#include "hpfs/hpfs_volume.h"
#include "lswap/lswap.h"
#include "ntfs/ntfs_check.h"
#include "ntfs/ntfs_volume.h"

// PI_CHECKED is set after a passed check and also for a type that cannot be moved; a failed check
// leaves the flag as it was.
KXRESULT Check(partition_info_tag* pi) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    if (!kxCanMovePartType(pi)) {
        pi->flags |= PI_CHECKED;
        return KX_ERR_NOT_SUPPORTED;
    }
    KXRESULT r = KX_OK;
    switch (pi->fsKind) {
        case FS_FAT:
        case FS_FAT32: {
            FAT_VOLUME* vol = new FAT_VOLUME(pi);
            if (!vol) return KX_ERR_NO_MEMORY;
            r = static_cast<KXRESULT>(vol->Init());
            // The integrity check needs the state Init sets up, so it runs only after Init
            // succeeds; the volume is deleted either way.
            if (r == KX_OK) r = static_cast<KXRESULT>(vol->CheckIntegrity());
            delete vol;
            break;
        }
        case FS_EXT2: r = ext2Check(pi, nullptr); break;
        case FS_LINUX_SWAP: r = lswapCheck(pi, nullptr); break;
        case FS_NTFS: r = ntfsCheck(pi, nullptr, NTFS_CHECK_REPORT_ONLY); break;
        // Kinds without a case, such as FS_HPFS, keep KX_OK and are marked as checked.
        default:
            break;
    }
    if (r == KX_OK) pi->flags |= PI_CHECKED;
    return r;
}

// On KX_OK the caller owns the initialised object in *volume; on failure *volume stays null.
KXRESULT MountVolume(partition_info_tag* pi, u32* flags, VOLUME_BASE** volume) {
    *volume = nullptr;
    VOLUME_BASE* v = nullptr;
    switch (pi->fsKind) {
        case FS_UNFORMATTED: v = new VOLUME_BASE(pi); break;
        case FS_FAT:
        case FS_FAT32: v = new FAT_VOLUME(pi); break;
        case FS_HPFS: v = new HPFS_VOLUME(pi); break;
        case FS_EXT2: v = new EXT2_VOLUME(pi); break;
        case FS_LINUX_SWAP: v = new LSWAP_VOLUME(pi); break;
        case FS_NTFS: v = new NTFS_VOLUME(pi); break;
        default:
            // An unlisted kind still mounts, as the same plain VOLUME_BASE an unformatted
            // partition gets; the flag lets the caller tell them apart.
            v = new VOLUME_BASE(pi);
            *flags |= MOVE_UNKNOWN_FS;
            break;
    }
    if (!v) return KX_ERR_NO_MEMORY;
    // A nonzero result is the error code, returned once the object is deleted.
    if (int r = v->Init()) {
        delete v;
        return static_cast<KXRESULT>(r);
    }
    *volume = v;
    return KX_OK;
}
