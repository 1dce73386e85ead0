/*
 * Picks the type byte for a partition without a file system from its size and place, and changes
 * the record only when that byte differs from the present one.
 */
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "enapi_ops.h"
#include "engine/enapi.h"

namespace {

u8 UnformattedType(const partition_info_tag* pi) {
    const u32 n = pi->sectorCount;
    // A primary of 0x10000 sectors gets 0x0E if EndsBeyond1024 holds, else 0x06; a logical drive
    // gets 0x06 either way.
    const bool high = !kxIsLogical(pi) && enops::EndsBeyond1024(pi->disk, pi->startSector, n);
    if (n < 0x8000) return 0x01;
    if (n < 0x10000) return 0x04;
    if (n < 0x400000) return high ? 0x0E : 0x06;
    return 0x07;
}

}  // namespace

KXRESULT UpdateUnformatted(partition_info_tag* pi) {
    if (!pi || pi->fsKind != FS_UNFORMATTED || !pi->disk) return KX_OK;
    dprintf("\nUpdateUnformatted ...");
    // Hidden state carries over, so hiding alone causes no change.
    u8 type = ApplyHidden(UnformattedType(pi), IsPartKnownHidden(pi->type));
    KXRESULT r = KX_OK;
    if (type != pi->type) {
        r = enops::SystemDiskTail(pi);
        if (r == KX_OK) {
            r = kxChangePartType(pi, type, FS_UNFORMATTED);
            kxResetLegalOps(pi->disk);
        }
    }
    enops::TraceExit("UpdateUnformatted", r);
    return r;
}

KXRESULT FixupPartitionType(partition_info_tag* pi, u8* type) {
    if (pi && type) *type = ApplyHidden(*type, IsPartKnownHidden(pi->type));
    return KX_OK;
}
