// A copy a cut stopped without a recovery record, written again: its entry
// is there, and nothing on the disks says whether its data is whole. The
// copy never writes its source, so taking the entry back and copying again
// loses nothing.
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "engine/batch_ops.h"
#include "engine/bootnumbers.h"

namespace {

bool Counted(const partition_info_tag* pi) {
    return !kxIsFree(pi) && !kxIsLink(pi) && pi->fsKind != FS_EXTENDED;
}

}  // namespace

const partition_info_tag* KXBatchCopy::HalfCopy(const disk_info_tag* chain) const {
    const disk_info_tag* di = kxBatchDisk(chain, dstDisk);
    for (const partition_info_tag* pi = di ? di->firstPi : nullptr; pi; pi = pi->next)
        if (Counted(pi) && pi->startSector >= dstStart && kxPiEnd(pi) <= dstEnd) return pi;
    return nullptr;
}

bool KXBatchCopy::MayRunAgain(const disk_info_tag* chain) const {
    const partition_info_tag* half = HalfCopy(chain);
    if (!half) return false;
    if (half->type == PT_TYPE_RECOVERABLE) return true;
    const int number = GetNTBootPartitionNumber(half);
    for (const partition_info_tag* pi = half->disk->firstPi; pi; pi = pi->next)
        if (pi != half && Counted(pi) && GetNTBootPartitionNumber(pi) > number) {
            dprintf("\nCopy: the partition at %u is numbered after the half copy; it is not written again",
                    static_cast<unsigned>(pi->startSector));
            return false;
        }
    return true;
}

// The region free again, as the copy found it; the entry goes first, and a
// cut in between leaves either the entry or the layout before the copy.
KXRESULT KXBatchCopy::TakeBackHalfCopy() {
    disk_info_tag* di = GetDi(dstDisk);
    if (!di) return KX_ERR_BATCH_NO_DISK;
    partition_info_tag* half = const_cast<partition_info_tag*>(HalfCopy(di));
    if (!half) return KX_ERR_BATCH_NO_DESTINATION;
    dprintf("\nCopy: the entry a cut left at %u taken back", static_cast<unsigned>(half->startSector));
    KXRESULT r = kxDeletePartition(half);
    vRemoveFree(di);
    if (r == KX_OK) r = kxAddFree(di);
    kxResetLegalOps(di);
    if (r == KX_OK) r = phyFlush(di);
    if (r == KX_OK) again = false;
    return r;
}
