// Whether the disks hold an operation's result: a run cut short in its
// operation, which the engine's start then finished, is done only when the
// partition is where, as large and of the kind the operation leaves it.
#include <cctype>

#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/limits.h"
#include "engine/batch_ops.h"

const disk_info_tag* kxBatchDisk(const disk_info_tag* chain, u16 disk) {
    for (const disk_info_tag* di = chain; di; di = di->next)
        if (di->diskNumber == disk) return di;
    return nullptr;
}

namespace {

const partition_info_tag* At(const disk_info_tag* chain, u16 disk, u32 start) {
    const disk_info_tag* di = kxBatchDisk(chain, disk);
    for (const partition_info_tag* pi = di ? di->firstPi : nullptr; pi; pi = pi->next)
        if (pi->startSector == start && !kxIsFree(pi) && !kxIsLink(pi)) return pi;
    return nullptr;
}

// The identity's partition, where and as large as it was recorded.
const partition_info_tag* Recorded(const disk_info_tag* chain, const UNIQUE_PARTITION_ID& id) {
    const partition_info_tag* pi = At(chain, id.diskNumber, id.startSector);
    return pi && id.endSector > id.startSector && pi->sectorCount == id.endSector - id.startSector ? pi : nullptr;
}

bool HiddenAs(const disk_info_tag* chain, const UNIQUE_PARTITION_ID& id, bool hidden) {
    const partition_info_tag* pi = Recorded(chain, id);
    return pi && pi->fsKind == id.fsKind && pi->type != id.partType && IsPartKnownHidden(pi->type) == hidden;
}

// A FAT label as the boot sector's field holds it: upper case, padded with
// blanks. False for a text the comparison cannot make sure of.
bool SameFatLabel(const char* onDisk, const char* line) {
    std::size_t n = 0, m = 0;
    while (n < 11 && onDisk[n]) ++n;
    while (n > 0 && onDisk[n - 1] == ' ') --n;
    while (line[m]) ++m;
    while (m > 0 && line[m - 1] == ' ') --m;
    if (n != m || m == 0) return false;
    for (std::size_t k = 0; k < m; ++k) {
        const auto a = static_cast<unsigned char>(onDisk[k]), b = static_cast<unsigned char>(line[k]);
        if (a >= 0x80 || b >= 0x80 || a != std::toupper(b)) return false;
    }
    return true;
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

// The entry is gone; the boot files that named it follow under the
// delete's record, which the engine's start finishes.
bool KXBatchDelete::ResultOnDisks(const disk_info_tag* chain) const {
    const disk_info_tag* di = kxBatchDisk(chain, id.diskNumber);
    if (!di) return false;
    const bool container = id.partClass == BATCH_CLASS_EXTENDED;
    for (const partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
        if (pi->startSector == id.startSector && !kxIsFree(pi) && !kxIsLink(pi) &&
            (pi->fsKind == FS_EXTENDED) == container)
            return false;
    return true;
}

// Hiding and showing write the type byte and nothing else of the table; the
// letter comes with the planned disk registry at the run's end.
bool KXBatchHide::ResultOnDisks(const disk_info_tag* chain) const { return HiddenAs(chain, id, true); }

bool KXBatchUnHide::ResultOnDisks(const disk_info_tag* chain) const { return HiddenAs(chain, id, false); }

// The copy's entry is written before its data: it is whole only once it
// holds a volume of the source's kind under a serial of its own, the last
// thing the copy writes. Kinds whose scan reads no serial tell by the type:
// a copy with a record has it taken back at the start when it was not
// whole, one without keeps the marker type until it is.
bool KXBatchCopy::ResultOnDisks(const disk_info_tag* chain) const {
    const partition_info_tag* source = Recorded(chain, id);
    const disk_info_tag* di = kxBatchDisk(chain, dstDisk);
    if (!source || !di) return false;
    const bool serial = source->fsKind == FS_FAT || source->fsKind == FS_FAT32 || source->fsKind == FS_NTFS;
    if (!serial && source->fsKind != FS_HPFS && source->fsKind != FS_EXT2 && source->fsKind != FS_LINUX_SWAP)
        return false;
    // A vendor's configuration partition keeps its serial in the copy.
    if (source->type == 0x12) return false;
    for (const partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
        if (pi != source && !kxIsFree(pi) && !kxIsLink(pi) && pi->startSector >= dstStart && kxPiEnd(pi) <= dstEnd)
            return pi->fsKind == source->fsKind && pi->type != PT_TYPE_RECOVERABLE &&
                   (!serial || pi->serialNumber != source->serialNumber);
    return false;
}

// A FAT format writes the label the line names last (the root's entry, then
// the boot sector's field), after its boot sector, FATs and root: the kind
// and that label say it finished. Without a label, or on another file
// system whose scan reads no label, the disks cannot tell; the run formats
// the partition again (see CheckUniqueIDParams).
bool KXBatchFormat::ResultOnDisks(const disk_info_tag* chain) const {
    const partition_info_tag* pi = Recorded(chain, id);
    if (!pi || pi->fsKind != fsKind || (fsKind != FS_FAT && fsKind != FS_FAT32)) return false;
    return SameFatLabel(pi->label, newLabel.text);
}

KXRESULT KXBatchFormat::CheckUniqueIDParams(const partition_info_tag* live) const {
    if (!again) return KXBatchOperation::CheckUniqueIDParams(live);
    if (live->startSector == id.startSector && live->sectorCount == id.endSector - id.startSector) return KX_OK;
    return 2;
}
