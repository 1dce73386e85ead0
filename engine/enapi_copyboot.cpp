/*
 * Writes a new serial number or disk geometry into a volume's boot sector through an open handle.
 * Both entry points read sector 0, change a few bytes in memory and write it back, or leave it
 * alone where the layout has no such field. For FAT32 and NTFS the serial also goes into the
 * backup boot sector, before sector 0 is written.
 */
#include <cstring>
#include <initializer_list>

#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "engine/enapi_fixups.h"

namespace {

constexpr u32 SPT_OFFSET = 24;
constexpr u32 HEADS_OFFSET = 26;
constexpr u32 SECTORS_PER_FAT_OFFSET = 22;
constexpr u32 SIGNATURE_OFFSET_16 = 38;
constexpr u32 SIGNATURE_OFFSET_32 = 66;
constexpr u32 NTFS_SERIAL_OFFSET = 72;
constexpr u32 BOOT_SIGNATURE_OFFSET = 510;
constexpr u32 FAT32_BACKUP_OFFSET = 50;

bool HasExtendedSignature(const u8* boot, u32 at) { return boot[at] == 0x28 || boot[at] == 0x29; }

// The backup boot sector of NTFS: the last sector, else the middle one.
void UpdateNtfsBackup(u32 handle, u32 serial, u32 sectors, u8* buf) {
    if (sectors < 2) return;
    // With 1000 sectors, 999 is tried first and then 500; only the first one bearing the 0xAA55
    // signature is changed.
    for (u32 s : {sectors - 1, sectors / 2}) {
        if (kxLogRead(handle, s, buf, 1) != KX_OK || kxGetLe16(buf + BOOT_SIGNATURE_OFFSET) != 0xAA55) continue;
        kxPutLe32(buf + NTFS_SERIAL_OFFSET, serial);
        kxPutLe32(buf + NTFS_SERIAL_OFFSET + 4, 0);
        kxLogWrite(handle, s, buf, 1);
        return;
    }
}

// FAT32 keeps a copy of sector 0 where its parameter block says; it gets
// the serial too, so the two stay alike.
void UpdateFat32Backup(u32 handle, u32 serial, u32 sectors, const u8* boot, u8* buf) {
    const u32 at = kxGetLe16(boot + FAT32_BACKUP_OFFSET);
    // 0 and 0xFFFF mean there is no backup. A sectors value of 0 means the size is unknown, so the
    // upper bound is not tested.
    if (at == 0 || at == 0xFFFF || (sectors && at >= sectors)) return;
    if (kxLogRead(handle, at, buf, 1) != KX_OK || kxGetLe16(buf + BOOT_SIGNATURE_OFFSET) != 0xAA55 ||
        !HasExtendedSignature(buf, SIGNATURE_OFFSET_32))
        return;
    kxPutLe32(buf + SIGNATURE_OFFSET_32 + 1, serial);
    kxLogWrite(handle, at, buf, 1);
}

}  // namespace

KXRESULT AssignSerialNumber(u32 handle, u32 serial, u8 fsKind, u32 sectors) {
    u8 boot[SECTOR_SIZE];
    if (KXRESULT r = kxLogRead(handle, 0, boot, 1)) return r;
    switch (fsKind) {
    case FS_FAT:
    case FS_FAT32:
    case FS_HPFS: {
        // The 16-bit FAT size is 0 on FAT32, so the sector itself, not fsKind, picks the layout:
        // the serial lies at byte 67 there and at 39 otherwise.
        const bool fat32 = fsKind != FS_HPFS && kxGetLe16(boot + SECTORS_PER_FAT_OFFSET) == 0;
        const u32 at = fat32 ? SIGNATURE_OFFSET_32 : SIGNATURE_OFFSET_16;
        // An old-style boot sector has boot code where the serial would go.
        if (!HasExtendedSignature(boot, at)) return KX_OK;
        kxPutLe32(boot + at + 1, serial);
        if (fat32) {
            u8 backup[SECTOR_SIZE];
            UpdateFat32Backup(handle, serial, sectors, boot, backup);
        }
        break;
    }
    case FS_NTFS: {
        kxPutLe32(boot + NTFS_SERIAL_OFFSET, serial);
        // The NTFS serial is eight bytes long; the upper half is cleared so none of the old number
        // remains.
        kxPutLe32(boot + NTFS_SERIAL_OFFSET + 4, 0);
        u8 backup[SECTOR_SIZE];
        UpdateNtfsBackup(handle, serial, sectors, backup);
        break;
    }
    default: return KX_OK;
    }
    return kxLogWrite(handle, 0, boot, 1);
}

KXRESULT SetBootGeometry(u32 handle, u8 fsKind, u16 heads, u16 sectorsPerTrack) {
    // Other kinds may keep loader code in bytes 24 to 27, which this write would destroy.
    if (fsKind != FS_FAT && fsKind != FS_FAT32 && fsKind != FS_NTFS && fsKind != FS_HPFS) return KX_OK;
    u8 boot[SECTOR_SIZE];
    if (KXRESULT r = kxLogRead(handle, 0, boot, 1)) return r;
    // Matching values need no write.
    if (kxGetLe16(boot + SPT_OFFSET) == sectorsPerTrack && kxGetLe16(boot + HEADS_OFFSET) == heads) return KX_OK;
    kxPutLe16(boot + SPT_OFFSET, sectorsPerTrack);
    kxPutLe16(boot + HEADS_OFFSET, heads);
    return kxLogWrite(handle, 0, boot, 1);
}
