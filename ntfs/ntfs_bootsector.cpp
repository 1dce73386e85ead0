// The boot sector and its copies: the end copy, and the middle copy that
// NT 3.x kept, each written only where the volume has one.
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "fat/fat_serial.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

int NTFS_VOLUME::WriteBootSector() {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    const u32 sectors = partition->sectorCount;
    if (int r = static_cast<int>(kxLogWrite(handle, 0, boot, 1))) return r;
    // Past a volume smaller than its partition the last sector is its own.
    if (endBackup || totalClusters * sectorsPerCluster < sectors)
        if (int r = static_cast<int>(kxLogWrite(handle, sectors - 1, boot, 1))) return r;
    if (middleBackup)
        if (int r = static_cast<int>(kxLogWrite(handle, sectors / 2, boot, 1))) return r;
    return KX_OK;
}

int NTFS_VOLUME::UpdateHiddenSects() {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    if (partition->fsKind == FS_EXTENDED) return KX_OK;
    kxPutLe32(boot + BS_HIDDEN, kxHiddenSectors(partition));
    return WriteBootSector();
}

int NTFS_VOLUME::AssignSerialNumber(u32 serial) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    kxPutLe32(boot + BS_SERIAL, serial ? serial : GimmeUniqueID());
    kxPutLe32(boot + BS_SERIAL + 4, 0);
    return WriteBootSector();
}

int NTFS_VOLUME::SetDriveGeometry(u16 heads, u16 sectorsPerTrack) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    kxPutLe16(boot + BS_HEADS, heads);
    kxPutLe16(boot + BS_SPT, sectorsPerTrack);
    return WriteBootSector();
}
