// FAT_VOLUME life cycle: the boot sector into a layout, the FAT into memory.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat/kxfat_file.h"

namespace {

// Files inside FAT volumes open through the file interface once this
// library is part of the program.
const int kFileHook = KxFatFileRegister();

}  // namespace

const char* const FAT_BOOT_IMAGES[FAT_BOOT_IMAGE_COUNT] = {
    "\\os2\\system\\boot.os2", "\\os2\\system\\boot.dos", "\\$win_nt$.~bt\\bootsect.dat", "bootsect.dos",
    "bootsect.w40"};

FAT_VOLUME::FAT_VOLUME(partition_info_tag* pi) : VOLUME_BASE(pi) { (void)kFileHook; }

FAT_VOLUME::~FAT_VOLUME() { UnInit(); }

void FAT_VOLUME::ClearCheckStats() {
    fileClusts = dirClusts = slackBytes = statSpare = 0;
    files = hiddenFiles = dirs = hiddenDirs = 0;
    eaFileSize = filesWithEA = dirsWithEA = lfnEntries = 0;
}

// InitGeometry alone already provides the layout and the cluster buffer, but leaves the FAT
// unread. That is enough for CountUsedOnDisk, which needs no FAT in memory.
int FAT_VOLUME::Init() {
    if (int r = InitGeometry()) return r;
    return ReadFat();
}

int FAT_VOLUME::InitGeometry() {
    if (int r = VOLUME_BASE::Init()) return r;
    UnInit();
    return InitBoot(nullptr);
}

// Counts the nonzero entries of the active FAT straight from the disk, so bad clusters count as
// used. Needs vars from InitBoot or InitFV. After a failed read *used stays 0, not a partial
// count.
int FAT_VOLUME::CountUsedOnDisk(u32* used) {
    if (!used || !vars) return KX_ERR_BAD_ARGUMENT;
    *used = 0;
    const u16 type = vars->fatType;
    const u32 last = vars->GetLastClust();
    const u32 fatSects = FatSectsForEntries(u64{last} + 1, type);
    if (fatSects == 0 || fatSects > vars->sectsPerFat) return FAT_ERR_BOOT_SECTOR;
    // A FAT12 entry may straddle two sectors: that FAT, a few sectors at
    // most, is read whole.
    const u32 piece = type == FAT_TYPE_12 || fatSects < 128 ? fatSects : 128;
    std::vector<u8> buf(std::size_t{piece} * SECTOR_SIZE);
    const u32 first = vars->reservedSects + u32{vars->activeFat} * vars->sectsPerFat;
    const u32 perSector = type == FAT_TYPE_16 ? SECTOR_SIZE / 2 : SECTOR_SIZE / 4;
    u32 n = 0;
    for (u32 done = 0; done < fatSects;) {
        const u32 count = fatSects - done < piece ? fatSects - done : piece;
        if (int r = static_cast<int>(kxLogRead(handle, first + done, buf.data(), count))) return r;
        if (type == FAT_TYPE_12) {
            for (u32 c = 2; c <= last; ++c) n += FatStoredEntry(FAT_TYPE_12, buf.data(), c) != 0;
        } else {
            // base is the entry number at the start of this piece. For FAT16 with last 40000 the
            // FAT takes 157 sectors: the first piece covers entries 2 to 32767, and the second, of
            // 29 sectors, has base 32768 and stops after index 7232, which is cluster 40000.
            const u32 base = done * perSector;
            const u32 from = base < 2 ? 2 - base : 0;
            const u32 to = last - base < count * perSector ? last - base + 1 : count * perSector;
            for (u32 i = from; i < to; ++i) n += FatStoredEntry(static_cast<u8>(type), buf.data(), i) != 0;
        }
        done += count;
    }
    *used = n;
    return KX_OK;
}

// Runs before each new geometry as well as from the destructor, so deleted pointers are set to
// null and a second run cannot delete them again.
int FAT_VOLUME::UnInit() {
    delete eaFile;
    eaFile = nullptr;
    kxFreeMemory(&eaIndex);
    eaHandles = 0;
    delete vars;
    vars = nullptr;
    kxFreeMemory(&clustBuf);
    clustBufClust = 0;
    bytesPerClust = sectsPerClust = eaClusts = 0;
    delete dirTable;
    dirTable = nullptr;
    // The volume stays attached to its partition until it is destroyed.
    DropStateMap();
    ClearCheckStats();
    return KX_OK;
}

int FAT_VOLUME::AllocClustBuf() {
    kxFreeMemory(&clustBuf);
    clustBufClust = 0;
    u64 bytes = u64{vars->bytesPerSect} * vars->sectsPerClust;
    // 128 sectors of 512 bytes come to exactly 0x10000, the largest size allowed.
    if (bytes == 0 || bytes > 0x10000) return FAT_ERR_BOOT_SECTOR;
    if (kxGetMemory(static_cast<u32>(bytes), &clustBuf) != KX_OK) return KX_ERR_NO_MEMORY;
    bytesPerClust = static_cast<u32>(bytes);
    sectsPerClust = vars->sectsPerClust;
    return KX_OK;
}

int FAT_VOLUME::InitBoot(const BootSect_tag* bootSect) {
    BootSect_tag* own = nullptr;
    if (!bootSect) {
        if (!partition) return KX_ERR_BAD_ARGUMENT;
        // One logical sector, of the size the partition record gives.
        u32 bytes = partition->bytesPerSector > SECTOR_SIZE ? partition->bytesPerSector : SECTOR_SIZE;
        if (kxGetMemory(bytes, &own) != KX_OK) return KX_ERR_NO_MEMORY;
        if (int r = static_cast<int>(kxFatRead(handle, 0, own, 1))) {
            kxFreeMemory(&own);
            return r;
        }
        bootSect = own;
    }
    delete vars;
    vars = new FAT_VARS;
    int r = vars ? vars->Init(bootSect, partition ? partition->sectorCount : ~u64{0}) : KX_ERR_NO_MEMORY;
    // Only now may the sector go, since bootSect can point into it while Init reads the fields.
    kxFreeMemory(&own);
    if (r == KX_OK) r = AllocClustBuf();
    if (r != KX_OK) {
        delete vars;
        vars = nullptr;
    }
    return r;
}

// Takes ownership of newVars, even when an error follows: the volume deletes it later, so the
// caller must not. Passing the layout already held is allowed.
int FAT_VOLUME::InitFV(FAT_VARS* newVars) {
    if (!newVars) return KX_ERR_BAD_ARGUMENT;
    kxFreeMemory(&clustBuf);
    clustBufClust = 0;
    if (vars != newVars) delete vars;
    vars = newVars;
    if (vars->fatType == FAT_TYPE_32 && vars->fsVersion != 0) return FAT_ERR_FS_VERSION;
    return AllocClustBuf();
}

int FAT_VOLUME::ReadFat() {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    clustBufClust = 0;
    return vars->fat->ReadFat(handle, vars->reservedSects + u32{vars->activeFat} * vars->sectsPerFat);
}

// A volume without a FAT in memory reports 0 chains and KX_OK.
int FAT_VOLUME::CountClustChains(u32* out) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    *out = vars && vars->fat ? vars->fat->CountClustChains() : 0;
    return KX_OK;
}

// Packs the day into bits 0-4, the month into 5-8 and the years since 1980 above. 15 March 2000
// gives 15 + 96 + 10240 = 10351.
u16 FAT_VOLUME::DateToDirDate(const KX_DATE* d) {
    return static_cast<u16>(d->day + d->month * 32 + (d->year - 1980) * 512);
}

// Seconds are stored in steps of two, so an odd second is lost: 13:45:31 gives 15 + 1440 + 26624 =
// 28079, which reads back as 13:45:30.
u16 FAT_VOLUME::TimeToDirTime(const KX_TIME* t) {
    return static_cast<u16>(t->second / 2 + t->minute * 32 + t->hour * 2048);
}
