// Writing the FAT in memory to its copies on disk: whole or what changed,
// with the FAT32 active-copy flags and the marker protocol of layout changes.
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u16 ONLY_FAT0 = EXT_FLAGS_NOT_MIRRORED | 0;
constexpr u16 ONLY_FAT1 = EXT_FLAGS_NOT_MIRRORED | 1;

}  // namespace

// Boot sector read, flags changed, written back: at every moment the boot
// sector names a FAT copy that is complete.
int FAT_VOLUME::SetExtFlags(u16 flags) {
    u8* boot = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &boot) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxFatRead(handle, 0, boot, 1));
    if (r == KX_OK) {
        kxPutLe16(boot + BS32_EXT_FLAGS, flags);
        r = static_cast<int>(kxFatWrite(handle, 0, boot, 1));
    }
    kxFreeMemory(&boot);
    return r;
}

int FAT_VOLUME::WriteFat(u32 copy) {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (copy >= vars->numFats && copy != 0) return KX_ERR_BAD_ARGUMENT;
    bool fat32 = vars->fatType == FAT_TYPE_32;
    bool flagDance = fat32 && vars->numFats > 1;
    u32 first = copy == 0 ? 0 : copy;
    u32 last = copy == 0 ? vars->numFats : copy + 1;
    for (u32 i = first; i < last; ++i) {
        if (flagDance) {
            if (int r = SetExtFlags(i == 0 ? ONLY_FAT1 : ONLY_FAT0)) return r;
        }
        u32 at = vars->reservedSects + i * vars->sectsPerFat;
        if (int r = vars->fat->WriteFat(handle, vars->fatType, at, vars->sectsPerFat)) return r;
    }
    if (flagDance) {
        // Only a write of every copy leaves them mirrored; a single copy
        // gives the boot sector back the flags the layout holds.
        u16 restore = 0;
        if (copy != 0) restore = vars->extFlags;
        if (int r = SetExtFlags(restore)) return r;
    }
    return fat32 ? UpdateBoot() : KX_OK;
}

int FAT_VOLUME::UpdateAllCopies() {
    for (u32 i = 0; i < vars->numFats; ++i) {
        int clear = i + 1 == vars->numFats ? 1 : 0;
        if (int r = vars->fat->UpdateFat(handle, vars->reservedSects + i * vars->sectsPerFat, clear)) return r;
    }
    return vars->fatType == FAT_TYPE_32 ? UpdateBoot() : KX_OK;
}

// Entry 0 small and odd and the partition's type byte in entry 1 say that a
// protected update was under way.
int FAT_VOLUME::ProtectMarkers() {
    u32 e0 = vars->fat->GetNextCluster(0);
    u32 marker = e0 < 9 ? (e0 | 1) : 1;
    vars->fat->SetNextCluster(0, marker, 0);
    vars->fat->SetNextCluster(1, partition ? partition->type : 0, 0);
    return KX_OK;
}

int FAT_VOLUME::ReleaseMarkers() {
    u32 e0 = vars->fat->GetNextCluster(0);
    if (e0 & 2) {
        vars->fat->SetNextCluster(0, e0 & ~1u, 0);
    } else {
        vars->fat->SetNextCluster(1, 0xFFFFFFFFu, 0);
        vars->fat->SetNextCluster(0, 0xFFFFFFF8u, 0);
    }
    return KX_OK;
}

int FAT_VOLUME::UpdateFat() {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (!protectFat) return UpdateAllCopies();
    bool hidHere = false;
    if (!typeHidden) {
        if (int r = HidePartitionType()) return r;
        hidHere = true;
    }
    ProtectMarkers();
    if (int r = UpdateAllCopies()) return r;
    if (hidHere) {
        if (int r = ResetPartitionType()) return r;
    }
    ReleaseMarkers();
    return UpdateAllCopies();
}
