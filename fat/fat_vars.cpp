// FAT_VARS: geometry from a boot sector, and the positions derived from it.
#include "fat/fat_vars.h"

#include <algorithm>

#include "fat/fat_blocks.h"

namespace {

bool PowerOfTwoUpTo128(u32 v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

// Entries one FAT copy holds, less the two reserved ones, within the type's
// own limit.
u64 FatCapacity(u8 type, u64 fatBytes) {
    switch (type) {
        case FAT_TYPE_12: return std::min<u64>(fatBytes * 2 / 3 - 2, FAT12_MAX_CLUSTS);
        case FAT_TYPE_16: return std::min<u64>(fatBytes / 2 - 2, FAT16_MAX_CLUSTS);
        default: return std::min<u64>(fatBytes / 4 - 2, FAT32_MAX_CLUSTS);
    }
}

}  // namespace

FAT_VARS::~FAT_VARS() {
    delete fat;
    fat = nullptr;
}

KXRESULT FAT_VARS::Init(const BootSect_tag* boot, u64 maxSects) {
    // The old FAT goes first: it never outlives the geometry it was made for.
    delete fat;
    fat = nullptr;
    const bool fat32 = boot->IsFat32Form();
    if (fat32 ? !boot->HasFat32Signature() : boot->Signature() != BOOT_SIGNATURE) return FAT_ERR_BOOT_SECTOR;

    bytesPerSect = boot->BytesPerSect();
    sectsPerClust = boot->SectsPerClust();
    numFats = boot->NumFats();
    rootEntries = boot->RootEntries();
    reservedSects = boot->ReservedSects();
    hiddenSects = boot->HiddenSects();
    if (!fat32) {
        rootClust = 0;
        totalSects = boot->TotalSects16() ? boot->TotalSects16() : boot->TotalSects32();
        sectsPerFat = boot->SectsPerFat16();
        fatMirrored = 1;
        activeFat = 0;
        fsVersion = 0;
        extFlags = 0;
        serialNumber = boot->Get32(BS_SERIAL);
    } else {
        fatType = FAT_TYPE_32;
        totalSects = boot->TotalSects32();
        sectsPerFat = boot->Get32(BS32_SECTS_PER_FAT);
        extFlags = boot->Get16(BS32_EXT_FLAGS);
        fatMirrored = (extFlags & EXT_FLAGS_NOT_MIRRORED) ? 0 : 1;
        activeFat = fatMirrored ? 0 : static_cast<u16>(extFlags & EXT_FLAGS_ACTIVE_MASK);
        fsVersion = boot->Get16(BS32_FS_VERSION);
        rootClust = boot->Get32(BS32_ROOT_CLUST);
        serialNumber = boot->Get32(BS32_SERIAL);
        fsInfoSect = boot->Get16(BS32_FSINFO_SECT);
        backupBootSect = boot->Get16(BS32_BACKUP_BOOT);
    }

    // Every field that sizes or places something is checked before use: the
    // engine reads and writes 512-byte sectors only, and the system area
    // must leave room for at least one cluster.
    if (bytesPerSect != SECTOR_SIZE || !PowerOfTwoUpTo128(sectsPerClust) || reservedSects == 0 || numFats == 0 ||
        sectsPerFat == 0 || (!fatMirrored && activeFat >= numFats))
        return FAT_ERR_BOOT_SECTOR;
    const u64 firstData = u64{reservedSects} + u64{numFats} * sectsPerFat + GetRootSects();
    if (firstData >= totalSects) return FAT_ERR_BOOT_SECTOR;
    if (fsVersion != 0) return FAT_ERR_FS_VERSION;

    u64 count = (totalSects - firstData) / sectsPerClust;
    if (!fat32) fatType = FatTypeForClusters(count) == FAT_TYPE_12 ? FAT_TYPE_12 : FAT_TYPE_16;
    // A total the FAT cannot describe is cut down to what it can.
    const u64 capacity = FatCapacity(fatType, u64{bytesPerSect} * sectsPerFat);
    if (count > capacity) {
        count = capacity;
        totalSects = static_cast<u32>(capacity * sectsPerClust + firstData);
    }
    if (count == 0) return FAT_ERR_BOOT_SECTOR;
    clusters = static_cast<u32>(count);
    if (fat32 && !IsDataClust(rootClust)) return FAT_ERR_BOOT_SECTOR;
    if (totalSects > maxSects) return FAT_ERR_TOO_BIG_FOR_PARTITION;

    fat = new FAT_BLOCKS(fatType, clusters + 2);
    if (fat && !fat->Valid()) {
        delete fat;
        fat = nullptr;
    }
    return fat ? KX_OK : KX_ERR_NO_MEMORY;
}

u32 FAT_VARS::GetRootSects() const {
    if (bytesPerSect == 0) return 0;
    return static_cast<u32>((u64{rootEntries} * 32 + bytesPerSect - 1) / bytesPerSect);
}

u32 FAT_VARS::FirstDataSect() const {
    return static_cast<u32>(u64{GetRootSects()} + u64{numFats} * sectsPerFat + reservedSects);
}

u32 FAT_VARS::FirstRootSect() const {
    if (fatType == FAT_TYPE_32) return ClustToSect(rootClust);
    return static_cast<u32>(u64{numFats} * sectsPerFat + reservedSects);
}

u32 FAT_VARS::ClustToSect(u32 cluster) const {
    if (!IsDataClust(cluster)) return FAT_NO_SECTOR;
    return static_cast<u32>(FirstDataSect() + u64{cluster - 2} * sectsPerClust);
}

u32 FAT_VARS::SectToClust(u32 sector) const {
    u32 first = FirstDataSect();
    if (sector < first || sectsPerClust == 0) return 0;
    return (sector - first) / sectsPerClust + 2;
}

bool FAT_VARS::FsInfoUsable() const {
    return fatType == FAT_TYPE_32 && fsInfoSect >= 1 && fsInfoSect < reservedSects;
}

bool FAT_VARS::BackupBootUsable() const {
    if (fatType != FAT_TYPE_32 || backupBootSect == 0 || backupBootSect >= reservedSects) return false;
    if (!FsInfoUsable()) return true;
    // The backup area holds the boot sector and, fsInfoSect after it, the
    // information sector's copy; neither may land on the originals.
    u32 copy = u32{backupBootSect} + fsInfoSect;
    return backupBootSect != fsInfoSect && copy < reservedSects && copy != fsInfoSect;
}
