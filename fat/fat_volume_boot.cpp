// Rewriting the boot sector from the layout (on FAT32 also its backup and
// the information sector), the serial number and the drive geometry.
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "fat/fat_serial.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

// The setters store their value in the volume's layout or the disk record, then go through
// UpdateBoot, which reads sector 0, settles the serial, has CreateBoot fill the buffer and writes
// it back. On FAT32 the same buffer goes to the backup position before WriteFsInfo runs. The first
// error stops the later steps, but sectors already written stay written.
int FAT_VOLUME::ClaimSerial(u8* boot) {
    // A serial in the layout wins over the one on disk; a new one is made only when both are zero.
    if (vars->serialNumber != 0) return KX_OK;
    u32 at = vars->fatType == FAT_TYPE_32 ? BS32_SERIAL : BS_SERIAL;
    vars->serialNumber = kxGetLe32(boot + at);
    if (vars->serialNumber == 0) {
        vars->serialNumber = GimmeUniqueID();
        if (partition) partition->serialNumber = vars->serialNumber;
    }
    return KX_OK;
}

// Positions read off the boot sector are written to only where they cannot
// hit the boot sector, each other or anything past the reserved area.
int FAT_VOLUME::WriteFsInfo() {
    // An unusable position counts as success, so the boot sector update still succeeds.
    if (!vars->FsInfoUsable()) {
        dprintf("UpdateBoot: information sector %u not usable, not written\n", static_cast<unsigned>(vars->fsInfoSect));
        return KX_OK;
    }
    BootSect_tag* s = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &s) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxFatRead(handle, vars->fsInfoSect, s, 1));
    if (r == KX_OK) {
        s->Put32(FSINFO_LEAD_SIG, FSINFO_LEAD_VALUE);
        s->Put32(FSINFO_STRUCT_SIG, FSINFO_STRUCT_VALUE);
        // With 1000 clusters and 300 in use, 700 is stored.
        s->Put32(FSINFO_FREE_COUNT, vars->clusters - vars->CountUsedClusts());
        s->Put32(FSINFO_NEXT_FREE, vars->FirstFreeClust());
        s->Put32(FSINFO_TRAIL_SIG, FSINFO_TRAIL_VALUE);
        r = static_cast<int>(kxFatWrite(handle, vars->fsInfoSect, s, 1));
        // The copy lies as far behind the backup boot sector as the original behind sector 0: 1
        // and 6 give sector 7.
        if (r == KX_OK && vars->BackupBootUsable())
            r = static_cast<int>(kxFatWrite(handle, u32{vars->fsInfoSect} + vars->backupBootSect, s, 1));
    }
    kxFreeMemory(&s);
    return r;
}

int FAT_VOLUME::UpdateBoot() {
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    BootSect_tag* boot = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &boot) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxFatRead(handle, 0, boot, 1));
    // Must precede CreateBoot, while the buffer still holds the sector as read.
    if (r == KX_OK) r = ClaimSerial(boot->b);
    if (r == KX_OK) r = CreateBoot(boot, nullptr);
    if (r == KX_OK) r = static_cast<int>(kxFatWrite(handle, 0, boot, 1));
    if (r == KX_OK && vars->fatType == FAT_TYPE_32) {
        if (vars->BackupBootUsable())
            r = static_cast<int>(kxFatWrite(handle, vars->backupBootSect, boot, 1));
        else
            dprintf("UpdateBoot: backup boot sector %u not usable, not written\n",
                    static_cast<unsigned>(vars->backupBootSect));
        if (r == KX_OK) r = WriteFsInfo();
    }
    kxFreeMemory(&boot);
    return r;
}

int FAT_VOLUME::AssignSerialNumber(u32 serial) {
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    if (serial == 0) serial = GimmeUniqueID();
    // Set before UpdateBoot, so that a nonzero serial keeps ClaimSerial from taking the old one
    // off the disk.
    vars->serialNumber = serial;
    if (partition) partition->serialNumber = serial;
    return UpdateBoot();
}

int FAT_VOLUME::SetDriveGeometry(u16 heads, u16 sectorsPerTrack) {
    if (!partition || !partition->disk) return KX_ERR_BAD_ARGUMENT;
    partition->disk->heads = heads;
    partition->disk->sectorsPerTrack = sectorsPerTrack;
    return UpdateBoot();
}
