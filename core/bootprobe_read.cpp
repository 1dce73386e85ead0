/*
 * Picks the partition whose boot sector is wanted and reads that sector. ReadBootSect resolves a
 * null record through BootRecord, refuses file system kinds without a known boot sector, then
 * reads the partition's first sector. A failed read is final except on FAT32, where a second copy
 * is tried.
 */
#include "bootprobe.h"

#include "core/kxdebug.h"
#include "core/tablecheck.h"

namespace bootprobe {

partition_info_tag* BootRecord(partition_info_tag* pi, KXRESULT* result) {
    *result = KX_OK;
    if (pi) return pi;
    disk_info_tag* di = diFirst;
    while (di && !(di->flags & DI_SYSTEM_DISK)) di = di->next;
    if (!di) {
        dprintf("\nReadBootSect error locating Drive 80h.");
        *result = KX_ERR_UNKNOWN_FS;
        return nullptr;
    }
    // Logical partitions are passed over even when flagged active.
    for (partition_info_tag* p = di->firstPi; p; p = p->next)
        if (!kxIsLogical(p) && (p->flags & PI_ACTIVE)) return p;
    dprintf("\nReadBootSect error locating the active partition.");
    *result = KX_ERR_UNKNOWN_FS;
    return nullptr;
}

bool HasBootSector(const partition_info_tag* pi) {
    return pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32 || pi->fsKind == FS_NTFS || pi->fsKind == FS_HPFS;
}

}  // namespace bootprobe

KXRESULT ReadBootSect(partition_info_tag* pi, u8* buffer) {
    KXRESULT r = KX_OK;
    pi = bootprobe::BootRecord(pi, &r);
    if (!pi) return r;
    if (!bootprobe::HasBootSector(pi)) return KX_ERR_UNKNOWN_FS;
    r = phyRead(pi->disk, pi->startSector, buffer, 1);
    if (r == KX_OK) return KX_OK;
    dprintf("\nError %lu reading the boot record", static_cast<unsigned long>(r));
    if (pi->fsKind != FS_FAT32) return r;
    dprintf("\nReading the backup boot record (sector 6) of FAT32 volume.");
    // Added in 64 bits: a start of 0xFFFFFFFA plus 6 would wrap to 0 in 32 bits and read the
    // disk's first sector instead.
    u64 backup = u64{pi->startSector} + 6;
    r = backup > 0xFFFFFFFFu ? KX_ERR_SECTOR_NOT_FOUND : phyRead(pi->disk, static_cast<u32>(backup), buffer, 1);
    if (r) dprintf("\nError %lu reading the backup boot record", static_cast<unsigned long>(r));
    return r;
}
