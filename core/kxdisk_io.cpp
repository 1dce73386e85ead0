
/*
 * Maps system error codes to engine codes, probes single sectors through phyRead and flushes the
 * open disks.
 */
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "win32/win32.h"

KXRESULT kxConvertOsErr(u32 code) {
    KXRESULT r;
    switch (code) {
    case 0: r = KX_OK; break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_INVALID_CATEGORY: r = KX_ERR_OS_INVALID; break;
    case ERROR_WRITE_PROTECT: r = KX_ERR_WRITE_PROTECTED; break;
    case ERROR_NOT_READY:
    case ERROR_BUSY_DRIVE: r = KX_ERR_NOT_READY; break;
    case ERROR_CRC: r = KX_ERR_CRC; break;
    case ERROR_SECTOR_NOT_FOUND: r = KX_ERR_SECTOR_NOT_FOUND; break;
    case ERROR_WRITE_FAULT:
    case ERROR_NET_WRITE_FAULT: r = KX_ERR_WRITE_FAULT; break;
    case ERROR_READ_FAULT: r = KX_ERR_READ_FAULT; break;
    case ERROR_GEN_FAILURE: r = KX_ERR_GENERAL_FAILURE; break;
    case ERROR_LOCK_VIOLATION:
    case ERROR_DRIVE_LOCKED: r = KX_ERR_LOCK_VIOLATION; break;
    case 119: r = KX_ERR_DISK_INACCESSIBLE; break;  // "invalid level" as the engine numbers it
    case ERROR_LOCK_FAILED: r = KX_ERR_CANNOT_LOCK; break;
    // Codes without a case keep their number above the base, so system error 5 comes out as 10005
    // and can still be recognised.
    default: r = KX_OS_ERROR_BASE + code; break;
    }
    dprintf("\nOS Error %X converted to %X", code, r);
    return r;
}

// Reads into a temporary block and drops the data; only the result code matters to the caller.
KXRESULT TestReadSector(disk_info_tag* di, u32 sector) {
    dprintf("\nTestReadSector ...");
    void* block = nullptr;
    KXRESULT r = kxGetMemory(SECTOR_SIZE, &block);
    if (r == KX_OK) {
        r = phyRead(di, sector, block, 1);
        kxFreeMemory(&block);
    } else {
        r = KX_ERR_NO_MEMORY;
    }
    dprintf("\nTestReadSector complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

KXRESULT kxFlushAllDisks() {
    KXRESULT first = KX_OK;
    // A failing disk does not stop the others from being flushed. The first error is the one
    // returned: results of 0, 49 and 41 give 49.
    for (disk_info_tag* di = diFirst; di; di = di->next) {
        // A record without an open handle has nothing to flush.
        if (!di->handle) continue;
        KXRESULT r = phyFlush(di);
        if (first == KX_OK) first = r;
    }
    return first;
}
