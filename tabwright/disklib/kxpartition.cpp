/*
 * Identifies what a partition holds and attaches the matching file system object. Init has to
 * follow construction: it reads the first sector, derives fsCode from the sector's last two bytes
 * and the entry's type, and picks the class by that code. A failed read ends it before an object
 * is made.
 */
#include "disklib/kxpartition.h"

#include "disklib/kxfilesystem.h"
#include "disklib/kxsystem.h"

#include <cstring>

KXPartition::KXPartition(KXDrive* drive, const u8* entry, u64 start, u8 kind)
    : drive(drive), start(start), kind(kind) {
    // A copy, so the caller's table buffer may go away.
    std::memcpy(this->entry, entry, sizeof this->entry);
}

KXPartition::~KXPartition() { delete fileSystem; }

u32 KXPartition::Init(u16 options) {
    u32 r = DetectFileSystem();
    if (r != KXD_OK) return r;
    if (fsCode == KXD_FS_FAT) fileSystem = new KXFatFileSystem(this);
    else if (fsCode == KXD_FS_FAT32) fileSystem = new KXFat32FileSystem(this);
    else fileSystem = new KXFileSystem(this);
    return fileSystem->Init(options);
}

u32 KXPartition::DetectFileSystem() {
    u8 sector[512];
    u32 r = start > 0xFFFFFFFFu ? KXD_READ_FAILED : gDiskSystem->ReadSectors(drive, static_cast<u32>(start), sector, 1);
    if (r != KXD_OK) {
        fsCode = KXD_FS_UNREADABLE;
        return r;
    }
    const u16 tail = kxdGet16(sector + 510);
    // The type counts only if the boot signature is there.
    if (tail == 0xAA55) {
        switch (Type()) {
        case 0x01: case 0x04: case 0x06: case 0x0E: case 0x11: case 0x14: case 0x16: case 0x1E:
            fsCode = KXD_FS_FAT;
            break;
        case 0x05: case 0x0F: fsCode = KXD_FS_EXTENDED; break;
        case 0x07: case 0x17:
            // Type 0x07 is shared by several systems; the name at offset 3 tells NTFS apart.
            fsCode = std::memcmp(sector + 3, "NTFS    ", 8) == 0 ? KXD_FS_NTFS : KXD_FS_OTHER_IFS;
            break;
        case 0x0B: case 0x0C: case 0x1B: case 0x1C: fsCode = KXD_FS_FAT32; break;
        default: break;
        }
    } else if (tail == 0xF6F6) {
        fsCode = KXD_FS_UNFORMATTED;
    } else if (sector[510] == 'K' && sector[511] == 'X') {
        fsCode = KXD_FS_KX;
    }
    return KXD_OK;
}
