// Whether the disks hold an operation's result: a run cut short in its
// operation, which the engine's start then finished, is done only when the
// partition is where, as large and of the kind the operation leaves it.
#include "core/limits.h"
#include "engine/batch_ops.h"

namespace {

const partition_info_tag* At(const disk_info_tag* chain, u16 disk, u32 start) {
    for (const disk_info_tag* di = chain; di; di = di->next) {
        if (di->diskNumber != disk) continue;
        for (const partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
            if (pi->startSector == start && !kxIsFree(pi) && !kxIsLink(pi)) return pi;
    }
    return nullptr;
}

}  // namespace

bool KXBatchOperation::ResultOnDisks(const disk_info_tag*) const { return false; }

bool KXBatchAdjust::ResultOnDisks(const disk_info_tag* chain) const {
    const partition_info_tag* pi = At(chain, id.diskNumber, newStart);
    return pi && newEnd > newStart && pi->sectorCount == newEnd - newStart && pi->fsKind == id.fsKind;
}

bool KXBatchFATAdjust::ResultOnDisks(const disk_info_tag* chain) const {
    const partition_info_tag* pi = At(chain, id.diskNumber, newStart);
    if (!pi || newEnd <= newStart || pi->sectorCount != newEnd - newStart) return false;
    // The FAT type changes as the adjust's own choice of steps has it.
    u8 kind = id.fsKind;
    if (id.fsKind == FS_FAT && fatType == FAT_LIMITS_FAT32) kind = FS_FAT32;
    if (id.fsKind == FS_FAT32 && fatType == FAT_LIMITS_FAT16) kind = FS_FAT;
    return pi->fsKind == kind;
}

bool KXBatchConvertTo::ResultOnDisks(const disk_info_tag* chain) const {
    const partition_info_tag* pi = At(chain, id.diskNumber, id.startSector);
    return pi && pi->sectorCount == id.endSector - id.startSector && pi->fsKind == targetKind;
}
