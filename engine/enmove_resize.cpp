// The resize of a partition the FAT engine does not resize: the size kept
// on whole cylinders within the bounds, then the file system's own resize.
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enmove.h"
#include "ext2/ext2.h"
#include "hpfs/hpfs_resize.h"
#include "lswap/lswap.h"
#include "ntfs/ntfs_resize.h"

namespace {

// Only the HPFS resize receives out; for the other kinds the caller's value stays at the 0
// kxResize stored.
KXRESULT ResizeByKind(partition_info_tag* pi, u32 size, u32 flags, u32* out) {
    switch (pi->fsKind) {
        case FS_HPFS: return kxResizeHpfs(pi, size, flags, out);
        case FS_NTFS: return static_cast<KXRESULT>(ntfsResize(pi, size, flags & NTFS_RESIZE_TEST_ADDED));
        case FS_EXT2: return ext2Resize(pi, size, flags);
        case FS_LINUX_SWAP: return lswapResize(pi, size, static_cast<u8>(flags & 0x1));
        case FS_UNFORMATTED: {
            // Asked again right before the entry changes, so an area that fails the test keeps its
            // size.
            if (KXRESULT r = kxStillUnformatted(pi)) return r;
            if (KXRESULT r = kxResizePartition(pi, size)) return r;
            pi->freeSectors = pi->sectorCount;
            return UpdateUnformatted(pi);
        }
        case FS_EXTENDED: return kxResizePartition(pi, size);
        default: return KX_ERR_NOT_SUPPORTED;
    }
}

}  // namespace

KXRESULT kxResize(partition_info_tag* pi, u32 newSize, u32 flags, u32* out) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    if (!(pi->flags & PI_LOCKED)) return KX_ERR_LOCK_VIOLATION;
    if (out) *out = 0;
    if (pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32) return KX_ERR_NOT_SUPPORTED;
    dprintf("kxResize: Resize %s from %lu to %lu\n", kxID(pi), static_cast<unsigned long>(pi->sectorCount),
            static_cast<unsigned long>(newSize));
    resize_info_tag bounds{};
    if (KXRESULT r = enGetResizeInfo(pi, &bounds)) return r;
    const u32 cyl = pi->cylinderSize;
    // Rounding can leave the bounds, so whole cylinders are stepped: with cylinders of 100 and a
    // minimum of 250, 200 becomes 300. A zero cylinder size skips both loops, which could
    // otherwise never end, and the 64-bit size keeps the additions from wrapping.
    u64 size = enRoundSize(pi, newSize, ROUND_NEAREST);
    while (cyl && size < bounds.minimumSize) size += cyl;
    while (cyl && size > bounds.maximumSize && size > cyl) size -= cyl;
    // Compared after rounding and bounding, so a request that lands back on the current size ends
    // before any file system is touched.
    if (size == pi->sectorCount) {
        dprintf("kxResize: ulNumSects == pi->NumSects\n");
        return KX_ERR_NO_CHANGE;
    }
    if (size == 0 || size > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    KXRESULT r = ResizeByKind(pi, static_cast<u32>(size), flags, out);
    // Logical drives are left out because their entries live in extended boot records, not in the
    // MBR.
    if (r == KX_OK && !kxIsLogical(pi) && (pi->disk->flags & DI_SYSTEM_DISK)) r = FirstMbrChanged();
    if (r == KX_OK && pi->fsKind != FS_UNFORMATTED && pi->fsKind != FS_EXTENDED) r = kxQueryPartFreeSects(pi);
    // Runs after a failed resize too, since the partition may have changed before the error.
    kxLegalOps(pi);
    return r;
}
