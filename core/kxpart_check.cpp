#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/tablecheck.h"

namespace {

bool IsKnownType(u8 t) {
    switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x11: case 0x14: case 0x16: case 0x1E:
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: case 0x07: case 0x17:
        return true;
    default: return false;
    }
}

}  // namespace

KXRESULT CheckPt(disk_info_tag*, PartEntry_tag* e, partition_info_tag* pi, u32) {
    if (IsKnownType(pi->type)) pi->flags |= PI_KNOWN_TYPE;
    if (pi->tableIndex == PI_NO_TABLE_INDEX)
        InspectLogPrintf("      None -");
    else
        InspectLogPrintf("%9lu %d", static_cast<unsigned long>(pi->tableSector), int{pi->tableIndex});
    InspectLogPrintf(" %02X%7u%5u%5u %02X", unsigned{e->bootIndicator}, unsigned{e->begin.Cyl()},
                     unsigned{e->begin.Head()}, unsigned{e->begin.Sect()}, unsigned{e->type});
    InspectLogPrintf("%5u%5u%5u%10lu%10lu\r\n", unsigned{e->end.Cyl()}, unsigned{e->end.Head()},
                     unsigned{e->end.Sect()}, static_cast<unsigned long>(pi->startSector),
                     static_cast<unsigned long>(pi->sectorCount));
    // The entry is not yet checked against the disk geometry: that waits for
    // the partition-table checker, so no entry is refused here.
    return KX_OK;
}

KXRESULT BadMbr(disk_info_tag* di, KXRESULT code, u32 ignore) {
    if (code == KX_OK || ignore) return KX_OK;
    dprintf("BadMbr: Drive %d, Partition table error #%lu.\n", int{di->diskNumber}, static_cast<unsigned long>(code));
    partition_info_tag* chain = di->firstPi;
    di->firstPi = nullptr;
    di->extendedPi = nullptr;
    kxDeletePiChain(chain);
    partition_info_tag* pi = nullptr;
    if (CreatePi(di, 0, nullptr, 0, 0, di->totalSectors, 0, 0, PI_NO_TABLE_INDEX, &pi) != KX_OK) return code;
    pi->fsKind = FS_UNREADABLE_DISK;
    pi->tableSector = code;
    di->flags |= DI_TABLES_BAD;
    return KX_OK;
}

KXRESULT CompleteDnPi(u16 diskNumber, u32) {
    disk_info_tag* di = GetDi(diskNumber);
    if (!di) {
        dprintf("\nCompleteDnPi: Unable to find the correct drive (DriveId = %d)", int{diskNumber});
        return KX_ERR_NO_DRIVE;
    }
    if (di->extendedPi)
        if (KXRESULT r = kxAdd1stEpbrPi(di->extendedPi)) return r;
    // The layout check across records (overlaps, chain order, repairs
    // offered to the user) waits for the partition-table checker.
    return KX_OK;
}

KXRESULT kxAttemptRecovery(InMemEPBR_tag*, u16, u32, u8) {
    // Recovering a partition left recoverable by an interrupted FAT resize
    // needs the FAT engine; until then the entry stays as it is on disk.
    return KX_OK;
}
