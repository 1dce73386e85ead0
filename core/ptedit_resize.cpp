/*
 * Changes where a partition starts or ends in the tables and records; the partition's contents are
 * not copied here. kxResizePartition keeps the start, checks the new end and updates a logical
 * partition together with the link that covers it. kxMovePartition gives a logical partition a new
 * boot record one track ahead of its new start and redirects the link. A resize rebuilds free
 * space, while a move leaves that to the caller.
 */
#include "core/kxpartedit.h"
#include "ptedit_util.h"

using namespace ptedit;

namespace {

KXRESULT ResizeLogical(partition_info_tag* pi, u32 newEnd) {
    disk_info_tag* di = pi->disk;
    partition_info_tag* link = PrevRecord(pi);
    bool growing = newEnd > kxPiEnd(pi);
    if (!link || !kxIsLink(link)) return growing ? KX_ERR_NO_LINK_BEFORE_GROW : KX_ERR_NO_LINK_BEFORE_SHRINK;
    if (!growing) {
        // Shrinking works from the inside out and growing from the outside in. A failure between
        // two writes then leaves the link and the extended partition at least as large as what
        // they enclose.
        if (KXRESULT r = kxUpdatePt(pi, pi->startSector, newEnd)) return r;
        return kxUpdatePt(link, link->startSector, newEnd);
    }
    partition_info_tag* ext = di->extendedPi;
    if (!ext) return KX_ERR_LINK_WITHOUT_EXTENDED;
    if (newEnd > kxPiEnd(ext))
        if (KXRESULT r = kxUpdatePt(ext, ext->startSector, newEnd)) return r;
    if (KXRESULT r = kxUpdatePt(link, link->startSector, newEnd)) return r;
    return kxUpdatePt(pi, pi->startSector, newEnd);
}

}  // namespace

KXRESULT kxResizePartition(partition_info_tag* pi, u32 count) {
    if (kxIsLink(pi) || kxIsFree(pi) || count == 0) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = pi->disk;
    u64 newEnd = u64{pi->startSector} + count;
    if (newEnd > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    // A room of 0 applies no limit.
    if (pi->room != 0 && pi->room < count) return KX_ERR_RESIZE_TOO_LARGE;
    u32 cyl = CylinderSize(di);
    // The end must fall on a cylinder, not the size: with 1008-sector cylinders a start of 63
    // accepts 3969 sectors (end 4032) but not 4032 (end 4095).
    if ((pi->flags & PI_KNOWN_TYPE) && cyl && newEnd % cyl != 0) return KX_ERR_RESIZE_UNALIGNED;
    if (pi->fsKind == FS_EXTENDED && count < pi->sectorCount) {
        for (partition_info_tag* p = pi->next; p && kxIsLogical(p); p = p->next)
            if (!kxIsFree(p) && kxPiEnd(p) > newEnd) return KX_ERR_BAD_ARGUMENT;
    }
    FreeSpaceScope freeSpace(di);
    KXRESULT r = kxIsLogical(pi) ? ResizeLogical(pi, static_cast<u32>(newEnd))
                                 : kxUpdatePt(pi, pi->startSector, static_cast<u32>(newEnd));
    KXRESULT rebuilt = freeSpace.Rebuild();
    return r ? r : rebuilt;
}

KXRESULT kxMovePartition(partition_info_tag* pi, u32 start, u32 count) {
    if (kxIsLink(pi) || kxIsFree(pi) || count == 0) return KX_ERR_BAD_ARGUMENT;
    if (!kxIsLogical(pi)) return KX_ERR_NOT_SUPPORTED;
    disk_info_tag* di = pi->disk;
    partition_info_tag* ext = di->extendedPi;
    if (!ext) return KX_ERR_LINK_WITHOUT_EXTENDED;
    const u32 track = di->sectorsPerTrack;
    // The new record and the whole partition stay inside the extended partition.
    if (start < u64{ext->startSector} + track || u64{start} + count > kxPiEnd(ext)) return KX_ERR_BAD_ARGUMENT;
    partition_info_tag* link = piPrevEpbr(pi);
    // The link is redirected below, so it must be the one that belongs to pi.
    if (!link || EpbrLogDrive(link) != pi) return KX_ERR_NO_LINK_BEFORE_GROW;
    partition_info_tag* next = piNextEpbr(pi);
    const u32 recordSector = start - track;
    const u32 last = start + count - 1;
    // Without a flag or a name WriteEpbr gets null and leaves those fields zero.
    bool named = pi->bootManagerFlag || pi->bootManagerName[0];
    // A drive hidden for a change in progress stays hidden at its new
    // record: a cut before the type comes back must find the marker there.
    const u8 type = (pi->flags & PI_HIDDEN_RECOVERABLE) ? PT_TYPE_RECOVERABLE : pi->type;
    if (KXRESULT r = WriteEpbr(di, ext->startSector, recordSector, start, last, (pi->flags & PI_ACTIVE) ? 0x80 : 0,
                               type, next ? next->startSector : 0, next ? LastSector(next) : 0,
                               pi->bootManagerFlag, named ? pi->bootManagerName : nullptr))
        return r;
    // On the disk before the link names it (see CreateLogical).
    if (KXRESULT r = phyFlush(di)) return r;
    pi->startSector = start;
    pi->sectorCount = count;
    pi->tableSector = recordSector;
    pi->tableIndex = 0;
    // A start on a boundary gives a whole cylinder, not 0.
    if (u32 cyl = CylinderSize(di)) pi->toNextCylinder = cyl - start % cyl;
    if (next) {
        next->tableSector = recordSector;
        next->tableIndex = 1;
    }
    const u32 linkEnd = last + 1;
    // An entry that lies before the new record is redirected on disk. In the other case only the
    // in-memory link moves, marked as having no table entry.
    if (link->tableIndex != PI_NO_TABLE_INDEX && link->tableSector < recordSector)
        return kxUpdatePt(link, recordSector, linkEnd);
    link->tableSector = PI_NO_TABLE_SECTOR;
    link->tableIndex = PI_NO_TABLE_INDEX;
    link->startSector = recordSector;
    link->sectorCount = linkEnd - recordSector;
    return KX_OK;
}
