// FAT_VOLUME::CreateBoot: the parameter block of a boot sector from a layout.
#include <cstring>

#include "fat/fat_bootcode.h"
#include "fat/fat_serial.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

// For FAT12 and FAT16 only: a partition of this type keeps the OEM name and any non-zero serial
// number already in the sector. FAT32 ignores it.
constexpr u8 TYPE_KEEPS_OEM_AND_SERIAL = 0x12;

bool IsLogicalDrive(const partition_info_tag* pi) {
    return (pi->flags & PI_LOGICAL) && pi->fsKind != FS_EXTENDED && pi->fsKind != FS_EPBR;
}

}  // namespace

// Edits the sector in place, so bytes not written here keep what the caller passed in. A null
// layout means the volume's own figures; with neither, or with no sector, nothing is written.
int FAT_VOLUME::CreateBoot(FAT_BOOT_SECT* s, FAT_VARS* layout) {
    FAT_VARS* v = layout ? layout : vars;
    // Mirroring, FSInfo and backup sector positions come from the volume's current figures even
    // when a layout is given; the layout supplies them only if the volume has none.
    const FAT_VARS* own = vars ? vars : v;
    if (!v || !s) return KX_ERR_BAD_ARGUMENT;
    const partition_info_tag* pi = partition;
    const disk_info_tag* di = pi ? pi->disk : nullptr;
    const bool fat32 = v->fatType == FAT_TYPE_32;
    const bool keepOem = pi && pi->type == TYPE_KEEPS_OEM_AND_SERIAL;

    // Boot code that does not jump over this type's parameter block (a
    // cleared sector, another file system's, FAT12/16 code under a FAT32
    // block) would run into the new fields: ours replaces it.
    if (!FatBootCodeFits(s->b, v->fatType)) FatWriteBootCode(s->b, v->fatType);
    if (fat32)
        std::memcpy(s->b + BS_OEM_NAME, "MSWIN4.1", 8);
    else if (!keepOem)
        std::memcpy(s->b + BS_OEM_NAME, "MSWIN4.0", 8);

    s->Put16(BS_BYTES_PER_SECT, v->bytesPerSect);
    s->b[BS_SECTS_PER_CLUST] = static_cast<u8>(v->sectsPerClust);
    s->Put16(BS_RESERVED_SECTS, static_cast<u16>(v->reservedSects));
    s->b[BS_NUM_FATS] = static_cast<u8>(v->numFats);
    s->Put16(BS_ROOT_ENTRIES, fat32 ? 0 : v->rootEntries);
    // 65535 sectors still fit here; 65536 gives 0, which sends readers to the 32-bit count below.
    s->Put16(BS_TOTAL_SECTS16, !fat32 && v->totalSects < 0x10000 ? static_cast<u16>(v->totalSects) : 0);
    s->b[BS_MEDIA] = BOOT_MEDIA_FIXED;
    s->Put16(BS_SECTS_PER_FAT16, fat32 ? 0 : static_cast<u16>(v->sectsPerFat));
    if (di) {
        s->Put16(BS_SECTS_PER_TRACK, di->sectorsPerTrack);
        s->Put16(BS_HEADS, di->heads);
    }
    if (pi) {
        const u32 cylinder = di ? u32{di->heads} * di->sectorsPerTrack : 0;
        // A logical drive counts from the start of its cylinder: with 255 heads and 63 sectors,
        // start 16128 gives 16128 % 16065 = 63. Unknown geometry falls back to the absolute start,
        // avoiding a division by zero.
        s->Put32(BS_HIDDEN_SECTS, IsLogicalDrive(pi) && cylinder ? pi->startSector % cylinder : pi->startSector);
    }
    s->Put32(BS_TOTAL_SECTS32, v->totalSects);

    const u32 serialAt = fat32 ? BS32_SERIAL : BS_SERIAL;
    if (fat32 || !keepOem) s->Put32(serialAt, v->serialNumber);
    // Tests the sector, not the layout, so a kept serial of zero is replaced too. The new one goes
    // back to layout and partition to match the disk.
    if (s->Get32(serialAt) == 0) {
        const u32 serial = GimmeUniqueID();
        s->Put32(serialAt, serial);
        v->serialNumber = serial;
        if (partition) partition->serialNumber = serial;
    }
    const char* label = pi ? pi->label : nullptr;
    if (fat32) {
        s->Put32(BS32_SECTS_PER_FAT, v->sectsPerFat);
        // Clearing both fields first keeps a stale FAT number from surviving once mirroring is on.
        u16 flags = static_cast<u16>(own->extFlags & ~(EXT_FLAGS_NOT_MIRRORED | EXT_FLAGS_ACTIVE_MASK));
        if (!own->fatMirrored) flags = static_cast<u16>(flags | EXT_FLAGS_NOT_MIRRORED | (own->activeFat & EXT_FLAGS_ACTIVE_MASK));
        s->Put16(BS32_EXT_FLAGS, flags);
        s->Put16(BS32_FS_VERSION, v->fsVersion);
        s->Put32(BS32_ROOT_CLUST, v->rootClust);
        s->Put16(BS32_FSINFO_SECT, own->fsInfoSect);
        s->Put16(BS32_BACKUP_BOOT, own->backupBootSect);
        s->b[BS32_DRIVE_NUMBER] = 0x80;
        s->b[BS32_EXT_SIGNATURE] = BOOT_EXT_SIGNATURE;
        s->PutText(BS32_LABEL, label, BOOT_LABEL_LEN);
        std::memcpy(s->b + BS32_FS_TYPE, "FAT32   ", 8);
        // Stored low byte first: two zero bytes, then the 55 AA signature at 510.
        s->Put32(508, 0xAA550000u);
    } else {
        s->b[BS_DRIVE_NUMBER] = 0x80;
        s->b[BS_DRIVE_NUMBER + 1] = 0;
        s->b[BS_EXT_SIGNATURE] = BOOT_EXT_SIGNATURE;
        s->PutText(BS_LABEL, label, BOOT_LABEL_LEN);
        std::memcpy(s->b + BS_FS_TYPE, v->fatType == FAT_TYPE_12 ? "FAT12   " : "FAT16   ", 8);
        s->Put16(BS_SIGNATURE, BOOT_SIGNATURE);
    }
    return KX_OK;
}
