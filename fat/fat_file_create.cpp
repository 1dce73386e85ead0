// Creating a file or directory entry.
#include <cstring>

#include "core/kxmem.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_chain.h"
#include "fat_dir_edit.h"

namespace {

// The first cluster of a new directory: "." and "..", the rest zeros.
int WriteNewDirCluster(FAT_VOLUME* v, u32 clust, u32 parent, const FAT_DIRENTRY& like, u8* sector) {
    u32 bytes = v->BytesPerSector();
    std::memset(sector, 0, bytes);
    FAT_DIRENTRY dot = like;
    std::memset(dot.name, ' ', FAT_NAME_LEN);
    dot.name[0] = '.';
    dot.attr = FAT_ATTR_DIR;
    dot.SetSize(0);
    v->SetStartClust(&dot, clust);
    FAT_DIRENTRY dotdot = dot;
    dotdot.name[1] = '.';
    dotdot.SetLow(0);
    dotdot.SetHigh(0);
    v->SetStartClust(&dotdot, parent);
    *FatEntryAt(sector, 0) = dot;
    *FatEntryAt(sector, 1) = dotdot;
    u32 lba = v->vars->ClustToSect(clust);
    if (int r = v->WriteSects(lba, 1, sector)) return r;
    std::memset(sector, 0, bytes);
    for (u32 s = 1; s < v->sectsPerClust; ++s)
        if (int r = v->WriteSects(lba + s, 1, sector)) return r;
    return KX_OK;
}

}  // namespace

int FAT_VOLUME::FileCreate(const char* path, u8 attributes) {
    if (!vars || !vars->fat || !path) return KX_ERR_BAD_ARGUMENT;
    u8* sector = nullptr;
    if (kxGetMemory(BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = FileFindDirEntry(path, sector, 0, nullptr, nullptr, nullptr, nullptr);
    if (r == KX_OK) r = FAT_ERR_EXISTS;
    else if (r == static_cast<int>(FAT_ERR_NOT_FOUND)) r = KX_OK;

    FAT_PATH_PARTS parts;
    if (r == KX_OK) r = FatSplitPath(path, &parts);
    FAT_DIRENTRY e{};
    if (r == KX_OK) {
        FileNameToDirEntry(parts.name, e.name);
        // A blank name or one that starts like a deleted entry is no name.
        if (e.name[0] == ' ' || e.name[0] == FAT_ENTRY_DELETED) r = KX_ERR_BAD_ARGUMENT;
    }
    u32 dir = 0;
    if (r == KX_OK) r = FatResolveDir(this, parts.dir, &dir);
    FAT_SLOT slot{};
    if (r == KX_OK) r = FatFindFreeSlot(this, dir, sector, &slot);
    if (r == KX_OK) {
        e.attr = attributes;
        FatStamp(&e);
        if (attributes & FAT_ATTR_DIR) {
            u32 c = vars->SelectFreeClust(2);
            if (c == 0) {
                r = FAT_ERR_NO_FREE_CLUSTER;
            } else {
                FatNewChain(this, c);
                SetStartClust(&e, c);
                // ".." of a first-level directory names the root as 0.
                u32 parent = dir == RootDirClust() ? 0 : dir;
                r = WriteNewDirCluster(this, c, parent, e, sector);
            }
        }
    }
    // The FAT before the entry: a crash in between leaves a lost cluster, never
    // an entry whose cluster is free.
    if (r == KX_OK) r = WriteFat(0);
    if (r == KX_OK) r = FatWriteSlot(this, slot, e);
    kxFreeMemory(&sector);
    return r;
}
