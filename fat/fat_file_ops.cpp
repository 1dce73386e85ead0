// Copying, renaming (and moving) and deleting files.
#include <cstring>

#include "core/codepage.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_chain.h"
#include "fat_dir_edit.h"

namespace {

// Copies, renames, moves and deletes entries, each operation starting from an opened source whose
// place on disk SlotOf turns into the slot that the directory editing calls take. FileCopy builds
// on FileCreate and LinkNewClust and falls back on FileDelete to undo a failed copy. A rename or
// move changes directory entries only and leaves the file's clusters where they are. FAT changes
// are made in memory first and reach the disk through WriteFat.
FAT_SLOT SlotOf(const FAT_FILE* f) { return FAT_SLOT{f->entryClust, f->entrySect, f->entryIdx}; }

// True when b names a, or a place below a ("\A" and "\A\B").
bool IsSameOrBelow(const char* a, const char* b) {
    while (*a == '\\') ++a;
    while (*b == '\\') ++b;
    // A matching prefix is not enough, so the character after it decides: "A" against "A\B" finds
    // a backslash and is true, while "A" against "AB" finds 'B' and is false.
    std::size_t n = std::strlen(a);
    if (cpstrnicmp(CP_KX_OEM, a, b, static_cast<int>(n)) != 0) return false;
    return b[n] == '\0' || b[n] == '\\';
}

}  // namespace

int FAT_VOLUME::FileCopy(const char* source, const char* dest, u8 mask) {
    if (!vars || !source || !dest) return KX_ERR_BAD_ARGUMENT;
    FAT_FILE* src = nullptr;
    if (int r = OpenFile(source, &src, mask)) return r;
    int r = FileCreate(dest, src->entry.attr);
    // A failed create must not reach the FileDelete at the end, because dest may be a file that
    // existed before the call.
    if (r != KX_OK) {
        delete src;
        return r;
    }
    FAT_FILE* dst = nullptr;
    r = OpenFile(dest, &dst, 0);
    u32 s = GetStartClust(&src->entry);
    // An empty source has no data cluster, so its copy is just the entry that FileCreate wrote.
    if (r == KX_OK && IsDataClust(s)) {
        u32 d = vars->SelectFreeClust(2);
        if (d == 0) r = FAT_ERR_NO_FREE_CLUSTER;
        if (r == KX_OK) {
            // Marking d as a chain end takes it out of the free clusters before LinkNewClust
            // searches for the next one.
            FatNewChain(this, d);
            SetStartClust(&dst->entry, d);
            dst->entry.SetSize(src->entry.GetSize());
            dst->entry.SetDate(src->entry.GetDate());
            dst->entry.SetTime(src->entry.GetTime());
            r = FileUpdateDirEntry(dst);
        }
        // The loop uses clustBuf as a plain copy buffer. With clustBufClust at 0, Read and
        // WriteData will not take its contents for a cached cluster.
        clustBufClust = 0;
        for (u32 steps = 0; r == KX_OK; ++steps) {
            if (steps > vars->clusters) {
                r = FAT_ERR_BAD_CLUSTER;  // the source chain loops
                break;
            }
            r = ReadSects(vars->ClustToSect(s), sectsPerClust, clustBuf);
            if (r == KX_OK) r = WriteSects(vars->ClustToSect(d), sectsPerClust, clustBuf);
            if (r != KX_OK) break;
            u32 next = NextChainClust(s);
            // The copy ends with the same end mark as the source. If the source stops on some
            // other value, the copy gets FAT_EOC instead.
            if (next == 0) {
                u32 mark = vars->fat->GetNextCluster(s);
                vars->fat->SetNextCluster(d, FatIsEndOfChain(mark) ? mark : FAT_EOC, 0);
                break;
            }
            u32 added = 0;
            // The new cluster inherits the end mark of d, so the copied chain is terminated after
            // each pass and FileDelete can walk it if a later step fails. On failure added stays
            // 0, but r ends the loop before d is used.
            r = LinkNewClust(d, &added);
            s = next;
            d = added;
        }
        clustBufClust = 0;
    }
    if (r == KX_OK) r = WriteFat(0);
    delete src;
    delete dst;
    if (r != KX_OK) FileDelete(dest, 0);
    return r;
}

// Within one directory the entry is rewritten in its own slot. Otherwise a new entry is created,
// filled with the old one's contents, and the old slot is then deleted.
int FAT_VOLUME::FileRename(const char* oldPath, const char* newPath, u8 mask) {
    if (!vars || !oldPath || !newPath) return KX_ERR_BAD_ARGUMENT;
    FAT_PATH_PARTS from, to;
    if (int r = FatSplitPath(oldPath, &from)) return r;
    if (int r = FatSplitPath(newPath, &to)) return r;
    u8 newName[FAT_NAME_LEN];
    FileNameToDirEntry(to.name, newName);
    if (newName[0] == ' ' || newName[0] == FAT_ENTRY_DELETED) return KX_ERR_BAD_ARGUMENT;

    FAT_FILE* f = nullptr;
    if (int r = OpenFile(oldPath, &f, mask)) return r;
    bool isDir = (f->entry.attr & FAT_ATTR_DIR) != 0;
    int r = KX_OK;
    bool sameDir = cpstricmp(CP_KX_OEM, from.dir, to.dir) == 0;
    // A directory moved into itself would leave the tree and loop.
    if (!sameDir && isDir) {
        FAT_PATH_PARTS self;
        r = FatSplitPath(oldPath, &self);
        if (r == KX_OK) {
            // The 2 covers the backslash and the terminating zero: "A" and "B" need 1 + 1 + 2 = 4
            // bytes for "A\B".
            u32 n = static_cast<u32>(std::strlen(self.dir) + std::strlen(self.name) + 2);
            char* whole = nullptr;
            if (kxGetMemory(n, &whole) != KX_OK) {
                r = KX_ERR_NO_MEMORY;
            } else {
                std::strcpy(whole, self.dir);
                if (*self.dir) std::strcat(whole, "\\");
                std::strcat(whole, self.name);
                if (IsSameOrBelow(whole, to.dir)) r = KX_ERR_BAD_ARGUMENT;
                kxFreeMemory(&whole);
            }
        }
    }
    // Renaming onto another entry would leave two of one name.
    u8* sector = nullptr;
    if (r == KX_OK && kxGetMemory(BytesPerSector(), &sector) != KX_OK) r = KX_ERR_NO_MEMORY;
    // A move that keeps the short name skips this search, since FileCreate refuses an existing
    // target itself.
    if (r == KX_OK && std::memcmp(newName, f->entry.name, FAT_NAME_LEN) != 0) {
        u32 tc = 0, ts = 0, ti = 0, td = 0;
        int found = FileFindDirEntry(newPath, sector, 0, &td, &tc, &ts, &ti);
        // A hit in the very slot the file occupies is the file itself and no conflict.
        bool self = found == KX_OK && tc == f->entryClust && ts == f->entrySect && ti == f->entryIdx;
        if (found == KX_OK && !self) r = FAT_ERR_EXISTS;
        else if (found != KX_OK && found != static_cast<int>(FAT_ERR_NOT_FOUND)) r = found;
    }
    if (r == KX_OK && sameDir) {
        FAT_DIRENTRY e = f->entry;
        std::memcpy(e.name, newName, FAT_NAME_LEN);
        // The long name described the old name; the entry keeps only its short one.
        r = FatDeleteSlot(this, f->dirClust, SlotOf(f), false);
        // Writing the saved copy back to the same slot keeps start cluster, size and attributes,
        // with only the name changed.
        if (r == KX_OK) r = FatWriteSlot(this, SlotOf(f), e);
    } else if (r == KX_OK) {
        // Without the directory bit FileCreate allocates no cluster, which would be lost once the
        // old entry's start cluster overwrites the new one. The bit returns with the entry copy
        // below.
        u8 plainAttr = static_cast<u8>(f->entry.attr & ~FAT_ATTR_DIR);
        r = FileCreate(newPath, plainAttr);
        FAT_FILE* n = nullptr;
        if (r == KX_OK) r = OpenFile(newPath, &n, 0);
        if (r == KX_OK) {
            n->entry = f->entry;
            std::memcpy(n->entry.name, newName, FAT_NAME_LEN);
            r = FileUpdateDirEntry(n);
        }
        // The old slot goes only after the new entry is written, so a failure before this point
        // leaves the file reachable under its old path.
        if (r == KX_OK) r = FatDeleteSlot(this, f->dirClust, SlotOf(f));
        if (r == KX_OK && isDir) {
            u32 start = GetStartClust(&f->entry);
            // A moved directory still names its former parent in "..", the second entry of its
            // first sector, so that entry is pointed at the new parent, with 0 for the root.
            u32 parent = n->dirClust == RootDirClust() ? 0 : n->dirClust;
            u32 lba = DirSector(start, 0);
            if (lba == 0) r = FAT_ERR_BAD_CLUSTER;
            if (r == KX_OK) r = ReadSects(lba, 1, sector);
            if (r == KX_OK) {
                FAT_DIRENTRY* dotdot = FatEntryAt(sector, 1);
                SetStartClust(dotdot, parent);
                r = WriteSects(lba, 1, sector);
            }
        }
        delete n;
    }
    kxFreeMemory(&sector);
    delete f;
    return r;
}

// The entry is deleted before its clusters are freed, so an interruption leaves lost clusters and
// not an entry naming free ones. For an empty file FatFreeChain has nothing to walk.
int FAT_VOLUME::FileDelete(const char* path, u8 mask) {
    if (!vars || !path) return KX_ERR_BAD_ARGUMENT;
    FAT_FILE* f = nullptr;
    if (int r = OpenFile(path, &f, mask)) return r;
    int r = FatDeleteSlot(this, f->dirClust, SlotOf(f));
    if (r == KX_OK) {
        FatFreeChain(this, GetStartClust(&f->entry));
        r = WriteFat(0);
    }
    delete f;
    return r;
}
