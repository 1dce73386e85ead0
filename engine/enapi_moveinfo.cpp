// How far a partition can move and what sizes it can be given, in sectors.
#include <algorithm>

#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "enapi_ops.h"
#include "engine/enapi.h"

namespace {

constexpr u32 SWAP_MAXIMUM = 261504;

// Finds the last free space before pi with no real partition in between, then counts from the
// first legal start in it to its end. A logical drive may use any such space, the others only one
// outside the extended partition.
u32 LeftRoom(partition_info_tag* pi) {
    disk_info_tag* di = pi->disk;
    partition_info_tag* lastFree = nullptr;
    partition_info_tag* lastPrimaryFree = nullptr;
    for (partition_info_tag* p = di->firstPi; p && p != pi; p = p->next) {
        if (kxIsFree(p)) {
            lastFree = p;
            if (!kxIsLogical(p)) lastPrimaryFree = p;
        } else if (p->fsKind != FS_EXTENDED && !kxIsLink(p)) {
            // A real partition blocks the way, so free space seen before it no longer counts. The
            // extended partition and link entries do not block.
            lastFree = lastPrimaryFree = nullptr;
        }
    }
    const bool logical = kxIsLogical(pi);
    partition_info_tag* f = logical ? lastFree : lastPrimaryFree;
    if (!f) return 0;
    const bool freeLogical = kxIsLogical(f);
    const u32 unit = f->cylinderSize;
    const u32 offset = freeLogical ? unit : f->toNextCylinder;
    u32 candidate = f->startSector;
    partition_info_tag* ext = di->extendedPi;
    // With no logical drive ahead of the free space, the start may go back to that of the extended
    // partition, or further into primary free space that ends exactly there.
    if (logical && freeLogical && ext && !kxFindPart(ext, ext->startSector, f->startSector, FIND_LOGICAL)) {
        candidate = ext->startSector;
        if (lastPrimaryFree && kxPiEnd(lastPrimaryFree) == ext->startSector) candidate = lastPrimaryFree->startSector;
    }
    const u64 freeEnd = kxPiEnd(f);
    const u32 legal = kxRoundPos(offset, unit, candidate, ROUND_UP);
    // Rounding up can pass the end of a small free space; the comparison gives 0 then instead of a
    // wrapped difference.
    u32 left = freeEnd > legal ? static_cast<u32>(freeEnd - legal) : 0;
    // The extended partition moves by whole cylinders: with 16065 sectors each, 40000 sectors of
    // room become 32130.
    if (pi->fsKind == FS_EXTENDED && pi->cylinderSize) left -= left % pi->cylinderSize;
    return left;
}

// For the extended partition the room is taken from the free space that follows it in the list,
// measured from its own start. For the others it is the room beyond their present size, cut at the
// end of the disk.
u32 RightRoom(partition_info_tag* pi) {
    disk_info_tag* di = pi->disk;
    if (pi->fsKind == FS_EXTENDED) {
        partition_info_tag* after = pi->next;
        // A link at the same start belongs to the extended partition itself and is stepped over.
        if (after && kxIsLink(after) && after->startSector == pi->startSector) after = after->next;
        if (!after) return pi->room > di->sectorsPerTrack ? pi->room - di->sectorsPerTrack : 0;
        if (!kxIsFree(after)) return 0;
        const u64 end = kxPiEnd(after);
        u64 right = end > pi->startSector ? end - pi->startSector : 0;
        const bool logicalNext = after->next && kxIsLogical(after->next);
        // Unless a logical drive follows the free space, one cylinder is held back: five free
        // cylinders allow a move of four.
        if (!logicalNext) right = right > pi->cylinderSize ? right - pi->cylinderSize : 0;
        return static_cast<u32>(right);
    }
    u32 right = pi->room > pi->sectorCount ? pi->room - pi->sectorCount : 0;
    const u64 end = kxPiEnd(pi);
    // Room 1000 and size 600 give 400, but only 150 if the disk ends 150 sectors after the
    // partition. A total of 0xFFFFFFFF sets no such bound.
    if (right != 0 && di->totalSectors != 0xFFFFFFFFu && di->totalSectors >= end && di->totalSectors - end < right)
        right = static_cast<u32>(di->totalSectors - end);
    return right;
}

}  // namespace

KXRESULT enGetMoveInfo(partition_info_tag* pi, move_info_tag* out) {
    *out = {};
    // out is cleared before this check, so a refused call leaves zeros; out itself must not be
    // null.
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenGetMoveInfo (%c:)  ...", pi->driveLetter);
    out->size = pi->sectorCount;
    out->leftRoom = LeftRoom(pi);
    out->rightRoom = RightRoom(pi);
    dprintf("\nenGetMoveInfo complete");
    return KX_OK;
}

u32 enRoundSize(partition_info_tag* pi, u32 sectors, int mode) {
    return kxRoundSize(pi->toNextCylinder, pi->cylinderSize, sectors, static_cast<u32>(mode));
}

KXRESULT enGetResizeInfo(partition_info_tag* pi, resize_info_tag* out) {
    *out = {};
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    const disk_info_tag* di = pi->disk;
    u32 maximum = pi->room;
    if (maximum > pi->sectorCount && di->totalSectors != 0xFFFFFFFFu && di->totalSectors >= pi->startSector &&
        di->totalSectors - pi->startSector < maximum)
        maximum = di->totalSectors - pi->startSector;
    const u32 used = pi->usedSectors;
    const u32 size = pi->sectorCount;
    // Works in 64 bits so that used plus spare cannot wrap, and caps the sum before it is rounded.
    auto atMostSize = [size](u64 v) { return static_cast<u32>(v < size ? v : size); };
    u32 minimum;
    switch (pi->fsKind) {
        case FS_HPFS: {
            // The smallest of the three counts, but at least 500: used 160000, free 40000 and
            // estimate 1000 give spare 2000, so 162000 before rounding.
            u64 spare = std::min<u64>({used / 16, pi->freeSectors, 2 * u64{pi->fileEstimate}});
            minimum = enRoundSize(pi, atMostSize(used + std::max<u64>(500, spare)), ROUND_UP);
            break;
        }
        case FS_NTFS:
        case FS_EXT2: {
            // Used 16000 gives 1000, raised to 2048: the minimum is 18048 before rounding, or the
            // present size if that is smaller.
            u64 spare = std::min<u64>(used / 16, pi->freeSectors);
            minimum = enRoundSize(pi, atMostSize(used + std::max<u64>(2048, spare)), ROUND_UP);
            break;
        }
        case FS_LINUX_SWAP:
            minimum = enRoundSize(pi, used, ROUND_UP);
            maximum = enRoundSize(pi, SWAP_MAXIMUM, ROUND_UP);
            break;
        case FS_EXTENDED:
            // Wholly free, it can shrink to 1024 sectors rounded up; wholly used, not at all;
            // otherwise ulUsedAtStart decides.
            if (pi->freeSectors == size)
                minimum = enRoundSize(pi, 1024, ROUND_UP);
            else if (used == size)
                minimum = size;
            else
                minimum = ulUsedAtStart(pi);
            break;
        case FS_UNFORMATTED:
            minimum = pi->type == 0x07 || pi->type == 0x17 ? enRoundSize(pi, 1000, ROUND_UP) : pi->toNextCylinder;
            break;
        // Both bounds are stored after the switch, so an unsupported kind leaves them zero.
        default: return KX_ERR_NOT_SUPPORTED;
    }
    out->minimumSize = minimum;
    out->maximumSize = maximum;
    return KX_OK;
}
