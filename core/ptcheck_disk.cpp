#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/tablecheck.h"

// The error code is stored in tableSector of the new entry, and KX_OK is returned. The code itself
// comes back only if that entry can't be created.
KXRESULT BadMbr(disk_info_tag* di, KXRESULT code, u32 ignore) {
    if (code == KX_OK || ignore) return KX_OK;
    dprintf("BadMbr: Drive %d, Partition table error #%lu.\n", int{di->diskNumber}, static_cast<unsigned long>(code));
    partition_info_tag* chain = di->firstPi;
    // Unhooked before the chain is deleted, so the disk never points at freed entries.
    di->firstPi = nullptr;
    di->extendedPi = nullptr;
    kxDeletePiChain(chain);
    partition_info_tag* pi = nullptr;
    if (CreatePi(di, 0, nullptr, 0, 0, di->totalSectors, 0, 0, PI_NO_TABLE_INDEX, &pi) != KX_OK) return code;
    pi->fsKind = FS_UNREADABLE_DISK;
    pi->driveLetter = '*';
    pi->tableSector = code;
    di->flags |= DI_TABLES_BAD;
    return KX_OK;
}

KXRESULT CompleteDnPi(u16 diskNumber, u32 ignore) {
    disk_info_tag* di = GetDi(diskNumber);
    if (!di) {
        dprintf("\nCompleteDnPi: Unable to find the correct drive (DriveId = %d)", int{diskNumber});
        return KX_ERR_NO_DRIVE;
    }
    if (di->extendedPi)
        if (KXRESULT r = kxAdd1stEpbrPi(di->extendedPi)) return r;
    KXRESULT r = kxCheckPt2(di, ignore);
    if (r == KX_OK) return KX_OK;
    r = kxFixPTErrors(di, ignore);
    return r ? BadMbr(di, r, ignore) : KX_OK;
}
