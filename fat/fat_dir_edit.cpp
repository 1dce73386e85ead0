/*
 * Turns paths into directory places and edits single directory entries on disk by reading a
 * sector, changing it and writing it back. The parts FatSplitPath yields suit FatResolveDir, whose
 * cluster tells FatFindFreeSlot where to search; the slot found there goes to FatWriteSlot. When
 * the search had to add a cluster, the caller also writes the FAT, as the label code does before
 * it fills the slot. Slots are plain positions, so one stays meaningful only while the directory
 * keeps its layout.
 */
#include "fat_dir_edit.h"

#include <cstring>

#include "core/kxmem.h"
#include "core/kxtime.h"
#include "fat/fat_vars.h"
#include "fat_dir_cursor.h"

namespace {

constexpr u32 MAX_LFN_ENTRIES = 20;  // 255 characters, 13 per entry

int CopyPart(const char* from, std::size_t n, char** out) {
    if (kxGetMemory(static_cast<u32>(n + 1), out) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memcpy(*out, from, n);
    (*out)[n] = '\0';
    return KX_OK;
}

}  // namespace

FAT_PATH_PARTS::~FAT_PATH_PARTS() {
    kxFreeMemory(&dir);
    kxFreeMemory(&name);
}

// "C:\OS2\SYSTEM\" gives dir "OS2" and name "SYSTEM": the drive goes, trailing separators are
// trimmed, the cut falls after the last separator left, and dir loses its outer separators. "\"
// gives two empty strings.
int FatSplitPath(const char* path, FAT_PATH_PARTS* out) {
    if (!path || !out) return KX_ERR_BAD_ARGUMENT;
    const char* colon = std::strchr(path, ':');
    const char* sep = std::strchr(path, '\\');
    if (colon && (!sep || colon < sep)) path = colon + 1;
    std::size_t len = std::strlen(path);
    if (len > 0xFFFF) return KX_ERR_BAD_ARGUMENT;
    while (len && path[len - 1] == '\\') --len;
    std::size_t cut = len;
    while (cut && path[cut - 1] != '\\') --cut;
    std::size_t dirLen = cut;
    while (dirLen && path[dirLen - 1] == '\\') --dirLen;
    const char* dirStart = path;
    while (*dirStart == '\\' && dirLen) ++dirStart, --dirLen;
    if (int r = CopyPart(dirStart, dirLen, &out->dir)) return r;
    return CopyPart(path + cut, len - cut, &out->name);
}

// The empty path must be answered here because OpenFile finds no entry for the root. start holds
// the root even when the call fails, so only the result tells whether to use it.
int FatResolveDir(FAT_VOLUME* v, const char* dirPath, u32* start) {
    *start = v->RootDirClust();
    if (!dirPath || !*dirPath) return KX_OK;
    FAT_FILE* d = nullptr;
    if (int r = v->OpenFile(dirPath, &d, FAT_ATTR_DIR)) return r;
    u32 s = v->GetStartClust(&d->entry);
    delete d;
    // A start of 0 would otherwise pass for the fixed root and send later edits there.
    if (!v->IsDataClust(s)) return FAT_ERR_NOT_FOUND;
    *start = s;
    return KX_OK;
}

// Takes the first deleted or end-mark slot along the whole chain. sector is the caller's scratch
// buffer of at least BytesPerSector bytes and is overwritten.
int FatFindFreeSlot(FAT_VOLUME* v, u32 dir, u8* sector, FAT_SLOT* slot) {
    FAT_DIR_CURSOR cur(v, dir);
    u32 perSector = v->BytesPerSector() / FAT_DIRENTRY_SIZE;
    u32 lastClust = cur.Start();
    for (int r = cur.First(sector);; r = cur.Next(sector)) {
        if (r == FAT_DIR_CURSOR::END) break;
        if (r) return r;
        lastClust = cur.Cluster();
        for (u32 i = 0; i < perSector; ++i) {
            const FAT_DIRENTRY* e = FatEntryAt(sector, i);
            if (e->IsEnd() || e->IsDeleted()) {
                *slot = FAT_SLOT{cur.Cluster(), cur.SectIdx(), i};
                return KX_OK;
            }
        }
    }
    // Cluster 0 is the fixed root, which has no chain to extend.
    if (lastClust == 0) return FAT_ERR_ROOT_FULL;
    u32 added = 0;
    if (int r = v->LinkNewClust(lastClust, &added)) return r;
    // A zero first byte is the end mark, so a zeroed cluster reads as an empty stretch of
    // directory instead of old file data.
    std::memset(sector, 0, v->BytesPerSector());
    u32 lba = v->vars->ClustToSect(added);
    for (u32 s = 0; s < v->sectsPerClust; ++s)
        if (int r = v->WriteSects(lba + s, 1, sector)) return r;
    *slot = FAT_SLOT{added, 0, 0};
    return KX_OK;
}

int FatWriteSlot(FAT_VOLUME* v, const FAT_SLOT& slot, const FAT_DIRENTRY& e) {
    u32 lba = v->DirSector(slot.clust, slot.sect);
    // DirSector answers 0 for a place that does not exist; going on would overwrite the boot
    // sector.
    if (lba == 0) return FAT_ERR_BAD_CLUSTER;
    u8* sector = nullptr;
    if (kxGetMemory(v->BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    const u32 perSector = v->BytesPerSector() / FAT_DIRENTRY_SIZE;
    int r = v->ReadSects(lba, 1, sector);
    bool wasEnd = false;
    if (r == KX_OK) {
        FAT_DIRENTRY* at = FatEntryAt(sector, slot.idx);
        // Must be asked before the new entry overwrites the mark.
        wasEnd = at->IsEnd();
        *at = e;
        // The end mark moves one slot on: whatever lay past the old end
        // (nothing a reader ever looked at) stays past it.
        if (wasEnd && slot.idx + 1 < perSector) FatEntryAt(sector, slot.idx + 1)->name[0] = 0;
        r = v->WriteSects(lba, 1, sector);
    }
    // With 16 entries a sector, slot 15 pushes the end mark into entry 0 of the next sector, in
    // this cluster or the next of the chain. If neither exists, the directory ends with its space
    // and needs no mark.
    if (r == KX_OK && wasEnd && slot.idx + 1 == perSector) {
        u32 next = v->DirSector(slot.clust, slot.sect + 1);
        if (next == 0 && slot.clust != 0) {
            const u32 c = v->NextChainClust(slot.clust);
            next = c ? v->DirSector(c, 0) : 0;
        }
        if (next != 0) r = v->ReadSects(next, 1, sector);
        if (next != 0 && r == KX_OK && !FatEntryAt(sector, 0)->IsEnd()) {
            FatEntryAt(sector, 0)->name[0] = 0;
            r = v->WriteSects(next, 1, sector);
        }
    }
    kxFreeMemory(&sector);
    return r;
}

// Walks the directory from its start, since long-name entries precede their 8.3 entry and may lie
// in an earlier sector or cluster.
int FatDeleteSlot(FAT_VOLUME* v, u32 dir, const FAT_SLOT& slot, bool entryToo) {
    u8* sector = nullptr;
    if (kxGetMemory(v->BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    // The long-name entries that run up to the entry, found on the way to it.
    u32 lbas[MAX_LFN_ENTRIES], idxs[MAX_LFN_ENTRIES];
    u8 sums[MAX_LFN_ENTRIES];
    u32 pending = 0;
    u32 perSector = v->BytesPerSector() / FAT_DIRENTRY_SIZE;
    u8 shortName[FAT_NAME_LEN] = {};
    bool found = false;
    FAT_DIR_CURSOR cur(v, dir);
    int r = cur.First(sector);
    while (r == KX_OK && !found) {
        for (u32 i = 0; i < perSector; ++i) {
            const FAT_DIRENTRY* e = FatEntryAt(sector, i);
            if (cur.Cluster() == slot.clust && cur.SectIdx() == slot.sect && i == slot.idx) {
                // Copied because the buffer is reused for other sectors before the entry itself is
                // marked.
                std::memcpy(shortName, e->name, FAT_NAME_LEN);
                found = true;
                break;
            }
            if (e->IsEnd()) break;
            if (e->IsLfn() && !e->IsDeleted()) {
                // No name needs more than 20 entries, so a longer run starts over, which also
                // keeps the arrays in bounds.
                if (pending == MAX_LFN_ENTRIES) pending = 0;
                lbas[pending] = cur.Lba();
                idxs[pending] = i;
                // Byte 13 of a long-name entry holds the checksum of the 8.3 name it belongs to.
                sums[pending] = reinterpret_cast<const u8*>(e)[13];
                ++pending;
            } else {
                pending = 0;
            }
        }
        if (!found) r = cur.Next(sector);
    }
    if (r == FAT_DIR_CURSOR::END || (r == KX_OK && !found)) r = FAT_ERR_NOT_FOUND;
    if (r == KX_OK) {
        u8 sum = FatLfnChecksum(shortName);
        // The long name goes first: if a write fails here, the 8.3 entry still stands and the file
        // can be reached by it.
        for (u32 k = 0; k < pending && r == KX_OK; ++k) {
            if (sums[k] != sum) continue;
            r = v->ReadSects(lbas[k], 1, sector);
            if (r == KX_OK) {
                FatEntryAt(sector, idxs[k])->name[0] = FAT_ENTRY_DELETED;
                r = v->WriteSects(lbas[k], 1, sector);
            }
        }
        u32 lba = v->DirSector(slot.clust, slot.sect);
        if (r == KX_OK && entryToo) r = v->ReadSects(lba, 1, sector);
        if (r == KX_OK && entryToo) {
            FatEntryAt(sector, slot.idx)->name[0] = FAT_ENTRY_DELETED;
            r = v->WriteSects(lba, 1, sector);
        }
    }
    kxFreeMemory(&sector);
    return r;
}

// Changes only the entry in memory; the caller still has to write it.
void FatStamp(FAT_DIRENTRY* e) {
    KX_DATE d{};
    KX_TIME t{};
    kxDateGet(&d);
    kxTimeGet(&t);
    e->SetDate(FAT_VOLUME::DateToDirDate(&d));
    e->SetTime(FAT_VOLUME::TimeToDirTime(&t));
}
