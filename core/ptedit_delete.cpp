/*
 * Removes a partition from the tables on disk first, and from the record chain once that has
 * worked. A logical partition takes its boot record with it unless that record is the first in the
 * chain; an extended partition takes its logical records along. Free space is not rebuilt here.
 */
#include "core/kxpartedit.h"
#include "ptedit_util.h"

using namespace ptedit;

namespace {

KXRESULT DeleteLogical(partition_info_tag* pi) {
    disk_info_tag* di = pi->disk;
    partition_info_tag* own = piPrevEpbr(pi);
    if (!own) return KX_ERR_BAD_ARGUMENT;
    partition_info_tag* prev = piPrevEpbr(own);
    partition_info_tag* next = piNextEpbr(pi);
    KXRESULT r;
    // The first boot record has no predecessor to bridge from and may still link onward, so only
    // its data entry is cleared.
    if (!prev) {
        r = ModifyPt(di, pi->tableSector, pi->tableIndex, 0, 0, 0, 0);
        if (r == KX_OK) own->sectorCount = di->sectorsPerTrack;
        return r;
    }
    if (next) {
        r = ChangeEpbrNextPtr(prev, next->startSector, LastSector(next));
        if (r) return r;
        next->tableSector = prev->startSector;
        next->tableIndex = EpbrLogDrive(prev) ? 1 : 0;
    } else {
        r = ModifyPt(di, own->tableSector, own->tableIndex, 0, 0, 0, 0);
        if (r) return r;
    }
    return kxFreePi(&own);
}

}  // namespace

KXRESULT kxDeletePartition(partition_info_tag* pi) {
    if (kxIsLink(pi)) {
        pi = EpbrLogDrive(pi);
        if (!pi) return KX_ERR_BAD_ARGUMENT;
    }
    if (kxIsFree(pi)) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = pi->disk;
    KXRESULT r;
    if (kxIsLogical(pi)) {
        r = DeleteLogical(pi);
    } else {
        r = ModifyPt(di, 0, pi->tableIndex, 0, 0, 0, 0);
        if (r == KX_OK && pi->fsKind == FS_EXTENDED) {
            while (pi->next && kxIsLogical(pi->next)) {
                // Read afresh on each pass, because p is freed.
                partition_info_tag* p = pi->next;
                kxFreePi(&p);
            }
        }
    }
    if (r) return r;
    return kxFreePi(&pi);
}
