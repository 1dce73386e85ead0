// Looking names up: one name in one directory, a whole path from the root,
// and opening what a path names.
#include <cstring>

#include "core/codepage.h"
#include "core/kxmem.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_dir_cursor.h"

namespace {

// A colon counts as a drive prefix only before the first separator: "C:\OS2" becomes "\OS2", while
// "DIR\A:B" stays whole.
const char* SkipDrive(const char* path) {
    const char* colon = std::strchr(path, ':');
    const char* sep = std::strchr(path, '\\');
    return colon && (!sep || colon < sep) ? colon + 1 : path;
}

}  // namespace

// An entry matches when it has every bit of mask set, so 0 accepts files and directories alike. On
// success sector still holds the sector with the entry, at index outIdx, and callers read the
// entry from there.
int FAT_VOLUME::FileSearchDirForEntry(const u8* name, u8* sector, u8 mask, u32 dir, u32* outClust, u32* outSect,
                                      u32* outIdx) {
    if (!vars || !name || !sector) return KX_ERR_BAD_ARGUMENT;
    FAT_DIR_CURSOR cur(this, dir);
    u32 perSector = BytesPerSector() / FAT_DIRENTRY_SIZE;
    for (int r = cur.First(sector);; r = cur.Next(sector)) {
        if (r == FAT_DIR_CURSOR::END) return FAT_ERR_NOT_FOUND;
        if (r) return r;
        for (u32 i = 0; i < perSector; ++i) {
            const FAT_DIRENTRY* e = FatEntryAt(sector, i);
            if (e->IsEnd()) return FAT_ERR_NOT_FOUND;
            // Long-name entries keep name characters where an 8.3 entry has its name, so comparing
            // them could match by chance.
            if (e->IsDeleted() || e->IsLfn()) continue;
            if ((e->attr & mask) != mask) continue;
            if (cpstrnicmp(CP_KX_OEM, e->name, name, FAT_NAME_LEN) != 0) continue;
            if (outClust) *outClust = cur.Cluster();
            if (outSect) *outSect = cur.SectIdx();
            if (outIdx) *outIdx = i;
            return KX_OK;
        }
    }
}

// Descends one component at a time, each search starting in the cluster the previous entry names.
// The out values are set only on success; outDir is the directory that holds the entry, not the
// entry's own start.
int FAT_VOLUME::FileFindDirEntry(const char* path, u8* sector, u8 mask, u32* outDir, u32* outClust, u32* outSect,
                                 u32* outIdx) {
    if (!vars || !path || !sector) return KX_ERR_BAD_ARGUMENT;
    const char* p = SkipDrive(path);
    u32 dir = RootDirClust();
    while (*p) {
        while (*p == '\\') ++p;
        if (!*p) break;
        const char* end = std::strchr(p, '\\');
        const char* rest = end ? end : p + std::strlen(p);
        const char* after = rest;
        while (*after == '\\') ++after;
        // Separators at the end do not count as another component: "\OS2\" finds the entry OS2
        // itself.
        bool last = *after == '\0';
        u8 name[FAT_NAME_LEN];
        FileNameToDirEntry(p, name);
        u32 clust = 0, sect = 0, idx = 0;
        // The caller's mask applies to the last component only; those before it must be
        // directories, so "\ETC\HOSTS" is not found when ETC is a file.
        if (int r = FileSearchDirForEntry(name, sector, last ? mask : FAT_ATTR_DIR, dir, &clust, &sect, &idx))
            return r;
        if (last) {
            if (outDir) *outDir = dir;
            if (outClust) *outClust = clust;
            if (outSect) *outSect = sect;
            if (outIdx) *outIdx = idx;
            return KX_OK;
        }
        // Read now, because the next search reuses the sector buffer.
        u32 start = GetStartClust(FatEntryAt(sector, idx));
        // ".." of a first-level directory holds 0 for the root.
        if (start == 0) start = RootDirClust();
        else if (!IsDataClust(start)) return FAT_ERR_NOT_FOUND;
        dir = start;
        p = after;
    }
    // The root itself has no entry.
    return FAT_ERR_NOT_FOUND;
}

// On success the caller owns the file and deletes it. On failure out is null, so deleting it is
// harmless.
int FAT_VOLUME::OpenFile(const char* path, FAT_FILE** out, u8 mask) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    u8* sector = nullptr;
    if (kxGetMemory(BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    u32 dir = 0, clust = 0, sect = 0, idx = 0;
    int r = FileFindDirEntry(path, sector, mask, &dir, &clust, &sect, &idx);
    if (r == KX_OK) {
        FAT_FILE* f = new FAT_FILE(this);
        if (!f) {
            r = KX_ERR_NO_MEMORY;
        } else {
            // Init copies the entry, so the sector buffer can be freed below. The place is kept
            // with it to tell where on disk the entry lives.
            f->Init(FatEntryAt(sector, idx), dir, clust, sect, idx);
            *out = f;
        }
    }
    kxFreeMemory(&sector);
    return r;
}
