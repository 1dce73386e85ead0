#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "enapi_copypart.h"
#include "enapi_ops.h"

namespace {

bool InsideExtended(const disk_info_tag* di, u32 sector) {
    const partition_info_tag* ext = di->extendedPi;
    return ext && sector >= ext->startSector && sector < kxPiEnd(ext);
}

}  // namespace

KXRESULT CopyExtendedAllowed(const partition_info_tag* source, const partition_info_tag* freeSpace) {
    if (source->fsKind != FS_EXTENDED) return KX_OK;
    // Its own disk has one already: the source.
    if (freeSpace->disk == source->disk || freeSpace->disk->extendedPi) {
        dprintf("kxCopyPartition: Attempted to create a second extended partition\n");
        return KX_ERR_COPY_SECOND_EXTENDED;
    }
    return KX_OK;
}

u8 CopyLbaType(u8 type) {
    switch (type) {
    case 0x05: return 0x0F;
    case 0x06: return 0x0E;
    case 0x0B: return 0x0C;
    case 0x14:
    case 0x16: return 0x1E;
    case 0x1B: return 0x1C;
    default: return type;
    }
}

KXRESULT PlaceCopy(const partition_info_tag* source, const partition_info_tag* freeSpace, u32 offset,
                   COPY_PLACE* out) {
    const disk_info_tag* di = freeSpace->disk;
    const u32 spt = di->sectorsPerTrack;
    const u32 c = u32{di->heads} * spt;
    if (c == 0) return KX_ERR_BAD_ARGUMENT;
    const u64 freeEnd = kxPiEnd(freeSpace);
    const bool logical = InsideExtended(di, freeSpace->startSector);

    u64 size = source->sectorCount;
    // Room for the logical drive's own boot record in front of it.
    if (logical && (freeSpace->startSector % c == 0 || offset != 0)) size += spt;

    u64 start = u64{freeSpace->startSector} + offset;
    u32 toNextCylinder = c - freeSpace->startSector % c;
    if (start < spt) {
        start = spt;
        toNextCylinder = c - spt;
    }
    if (start > 0xFFFFFFFFu) return KX_ERR_COPY_NO_ROOM;
    const u32 wanted = static_cast<u32>(start);
    start = offset ? kxRoundPos(c, c, wanted, ROUND_UP) : kxRoundPos(toNextCylinder, c, wanted, ROUND_UP);
    if (start < wanted) return KX_ERR_COPY_NO_ROOM;  // rounded past the last sector number

    if (source->fsKind == FS_BOOTMGR) {
        // Whole cylinders, the first one short by the track in front of it.
        const u32 base = start == spt ? c - spt : 0;
        size = kxRoundSize(base, c, static_cast<u32>(size), ROUND_UP);
    }
    // Also after the boot-manager rounding, so the entry never leaves the free space.
    if (start + size > freeEnd) {
        dprintf("kxCopyPartition: Free space is too small to copy the partition\n");
        return KX_ERR_COPY_NO_ROOM;
    }

    u8 type = source->type;
    if (!logical && enops::EndsBeyond1024(di, static_cast<u32>(start), static_cast<u32>(size)))
        type = CopyLbaType(type);
    out->start = static_cast<u32>(start);
    out->size = static_cast<u32>(size);
    out->type = type;
    return KX_OK;
}

u32 CopyTargetSize(const partition_info_tag* copy) {
    const disk_info_tag* di = copy->disk;
    const u32 c = u32{di->heads} * di->sectorsPerTrack;
    if (c == 0) return copy->sectorCount;
    // The count that puts the end on the grid of cylinder boundaries.
    const u32 base = (c - copy->startSector % c) % c;
    const u64 rounded = kxRoundSize(base, c, copy->sectorCount, ROUND_UP);
    return rounded < copy->sectorCount ? copy->sectorCount : static_cast<u32>(rounded);
}
