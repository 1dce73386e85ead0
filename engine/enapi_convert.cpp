/*
 * Converts a FAT volume to HPFS under a cancellable progress scope; other kinds answer
 * KX_ERR_NOT_SUPPORTED. The system disk step comes first, and its failure keeps the conversion
 * from starting.
 */
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/fsengines.h"

KXRESULT enConvert(partition_info_tag* pi, convert_info_tag* info) {
    if (!pi || !info) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenConvert (%c: from FSType %d to FSType %d)  ...", pi->driveLetter, static_cast<int>(pi->fsKind),
            static_cast<int>(info->targetKind));
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    dprintf("enConvert: Convert %s\n", kxID(pi));
    KXRESULT r = KX_ERR_NOT_SUPPORTED;
    if (pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32) {
        // The converted volume's own copies go too: HPFS keeps its files.
        r = enops::SystemDiskTail(pi);
        scope.SetRange(0, 99);
        u32 progress = 0;
        if (r == KX_OK) r = kxConvertFatToHpfs(pi, &progress, info);
    }
    // Recomputed after failure too; free sectors are queried only after success.
    kxLegalOps(pi);
    if (r == KX_OK) kxQueryPartFreeSects(pi);
    // Done can still turn a successful conversion into an error answer.
    if (r == KX_OK) r = static_cast<KXRESULT>(scope.Done());
    enops::TraceExit("enConvert", r);
    return r;
}
