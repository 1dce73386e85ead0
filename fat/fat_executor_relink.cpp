// The executor's relink rule and the directory entries and boot-sector field
// that follow moved clusters.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "core/mover.h"
#include "core/statemap.h"
#include "fat/fat_blocks.h"
#include "fat/fat_executor.h"
#include "fat/fat_move_map.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

void EXECUTOR_FAT::Relink(u32 s, u32 t) {
    FAT_BLOCKS* fat = volume->vars->fat;
    fat->SetNextCluster(t, fat->GetNextCluster(s), 0);
    // Two entries name the cluster after a moved head, the head's and its
    // new place's: the head tells the FAT which two, where it would search.
    u32 p = fat->GetPrevCluster(s, lastHead_);
    if (p == 0) {
        // s starts a file or directory: its entry goes when the moved set is
        // cleared, after the directory names t.
        dirFixNeeded = 1;
        lastHead_ = s;
        return;
    }
    fat->SetNextCluster(p, t, 0);
    if (moved->IsSet(p)) {
        u32 q = moveMap->GetNextCluster(p);
        if (q >= 2 && fat->GetNextCluster(q) == s) fat->SetNextCluster(q, t, 0);
    } else if (safe_) {
        u32 q = moveMap->GetPrevCluster(p);
        if (q >= 2 && fat->GetNextCluster(q) == s) fat->SetNextCluster(q, t, 0);
    }
    fat->SetNextCluster(s, 0, 0);
}

void EXECUTOR_FAT::ClearMovedSet() {
    FAT_BLOCKS* fat = volume->vars->fat;
    for (u32 c = moved->GetNextSet(2); c != STATE_MAP_NONE; c = moved->GetNextSet(c + 1)) {
        fat->SetNextCluster(c, 0, 0);
        moveMap->SetNextCluster(c, 0);
        moved->Clear(c);
        if (remaining_ > 0) --remaining_;
    }
}

int EXECUTOR_FAT::FixDirectories() {
    FAT_VARS* v = volume->vars;
    if (!volume->dirTable) {
        if (int r = volume->BuildDirTable()) return r;
    }
    FAT_DIR_TABLE* table = volume->dirTable;
    for (u32 i = 0; i < table->count; ++i) {
        u32 c = table->entries[i].dirClust;
        if (c != 0 && moved->IsSet(c)) table->MoveEntry(i, moveMap->GetNextCluster(c));
    }
    if (dirFixNeeded) {
        if (int r = UpdateDirInfo()) return r;
        dirFixNeeded = 0;
    }
    if (v->fatType == FAT_TYPE_32 && v->rootClust != 0 && moved->IsSet(v->rootClust)) {
        v->rootClust = moveMap->GetNextCluster(v->rootClust);
        if (int r = volume->UpdateBoot()) return r;
    }
    return KX_OK;
}

// Entries of one directory sector whose start cluster moved get its new
// place; *left counts down the changes still expected. -1 at an end mark.
int EXECUTOR_FAT::PatchDirSector(u8* sector, u32 bytes, u32* left, bool* changed) {
    for (u32 i = 0; i < bytes / FAT_DIRENTRY_SIZE && *left > 0; ++i) {
        FAT_DIRENTRY* e = FatEntryAt(sector, i);
        if (e->IsEnd()) return -1;
        if (e->IsDeleted()) continue;
        u32 start = volume->GetStartClust(e);
        if (start < 2 || !moved->IsSet(start)) continue;
        volume->SetStartClust(e, moveMap->GetNextCluster(start));
        *changed = true;
        --*left;
    }
    return 0;
}

// The sectors of one directory cluster at its current place; a sector still
// waiting in the mover's buffer is patched there, so its coming write
// carries the change too. `room` holds a cluster: one read brings it in, and
// only when that fails is it read sector by sector, so that a bad sector past
// the directory's end stops nothing.
int EXECUTOR_FAT::PatchCluster(u32 cluster, u32 left, u8* room, u32 bytes) {
    FAT_VARS* v = volume->vars;
    u32 first = v->ClustToSect(cluster);
    if (first == FAT_NO_SECTOR) return KX_OK;
    const u32 sectorBytes = volume->BytesPerSector();
    const bool inMover = mover && mover->GetJobMemory(first, 0);
    const bool whole = !inMover && volume->ReadSects(first, v->sectsPerClust, room) == KX_OK;
    for (u32 i = 0; i < v->sectsPerClust && left > 0; ++i) {
        u8* buffered = mover ? mover->GetJobMemory(first, i) : nullptr;
        u8* data = buffered ? buffered : room + u64{i} * sectorBytes;
        if (!buffered && !whole) {
            if (int r = volume->ReadSects(first + i, 1, data)) return r;
        }
        bool changed = false;
        int end = PatchDirSector(data, bytes, &left, &changed);
        if (changed) {
            if (int r = volume->WriteSects(first + i, 1, data)) return r;
        }
        if (end < 0) break;
    }
    if (left > 0) dprintf("Unexpected end of dir\n");
    return KX_OK;
}

namespace {

// The table's own list follows the moves; the count says how many entries
// the directory sectors must still show.
u32 UpdateListed(FAT_DIR_TABLE_ENTRY* t, STATE_MAP* moved, MOVE_MAP* map) {
    u32 n = 0;
    for (u32 k = 0; k < t->count; ++k) {
        u32 c = t->startClusts[k];
        if (c < 2 || !moved->IsSet(c)) continue;
        t->startClusts[k] = map->GetNextCluster(c);
        ++n;
    }
    return n;
}

}  // namespace

int EXECUTOR_FAT::UpdateDirInfo() {
    FAT_VARS* v = volume->vars;
    FAT_DIR_TABLE* table = volume->dirTable;
    u32 bytes = volume->BytesPerSector() / FAT_DIRENTRY_SIZE * FAT_DIRENTRY_SIZE;
    u8* sector = nullptr;
    if (kxGetMemory(volume->BytesPerSector() * v->sectsPerClust, &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = KX_OK;
    u32 firstCluster = 0;
    if (v->fatType != FAT_TYPE_32 && table->count > 0 && table->entries[0].dirClust == 0) {
        firstCluster = 1;
        u32 left = UpdateListed(&table->entries[0], moved, moveMap);
        for (u32 i = 0; i < v->GetRootSects() && left > 0 && r == KX_OK; ++i) {
            u32 at = v->FirstRootSect() + i;
            if ((r = volume->ReadSects(at, 1, sector))) break;
            bool changed = false;
            int end = PatchDirSector(sector, bytes, &left, &changed);
            if (changed) r = volume->WriteSects(at, 1, sector);
            if (r == KX_OK && end < 0 && left > 0) {
                dprintf("Unexpected end of ROOT\n");
                r = FAT_ERR_ROOT_END;
            }
        }
    }
    for (u32 i = firstCluster; i < table->count && r == KX_OK; ++i) {
        FAT_DIR_TABLE_ENTRY* t = &table->entries[i];
        if (t->dirClust == 0) continue;
        u32 left = UpdateListed(t, moved, moveMap);
        if (left > 0) r = PatchCluster(t->dirClust, left, sector, bytes);
    }
    kxFreeMemory(&sector);
    return r;
}
