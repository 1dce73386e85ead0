/*
 * Moves a partition inside a cancellable progress scope, then brings its sector counts and legal
 * operations up to date.
 */
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enmove.h"

namespace {

constexpr u32 UIS_MOVING_PARTITION = 1033;

// Kinds whose used and free sectors the engine can measure again.
bool Measured(u8 kind) {
    return kind == FS_HPFS || kind == FS_FAT || kind == FS_FAT32 || kind == FS_EXT2 || kind == FS_LINUX_SWAP ||
           kind == FS_NTFS;
}

}  // namespace

KXRESULT enMove(partition_info_tag* pi, u32 newStart, u32 flags) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenMove (%c:) ...", pi->driveLetter);
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_MOVING_PARTITION);
    dprintf("enMove: Move %s from %lu to %lu\n", kxID(pi), static_cast<unsigned long>(pi->startSector),
            static_cast<unsigned long>(newStart));
    // Comes before the move: if it fails, kxMove is not called and the partition stays where it
    // is.
    KXRESULT r = enops::SystemDiskTail(pi);
    if (r == KX_OK) r = kxMove(pi, newStart, flags);
    // The result is dropped, since a failed measurement does not undo a finished move.
    if (r == KX_OK && Measured(pi->fsKind)) kxQueryPartFreeSects(pi);
    // Runs after a failure as well; Done is asked only after success, so an earlier error is kept.
    kxLegalOps(pi);
    if (r == KX_OK) r = static_cast<KXRESULT>(scope.Done());
    enops::TraceExit("enMove", r);
    return r;
}
