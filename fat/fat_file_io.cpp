// Positioning, reading and writing an open file cluster by cluster.
#include <cstring>

#include "core/kxmem.h"
#include "core/kxtime.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

}  // namespace

int FAT_VOLUME::Seek(FAT_FILE* f, u32 p) {
    if (!f || !vars) return KX_ERR_BAD_ARGUMENT;
    u32 size = f->entry.GetSize();
    bool plain = f->IsPlainFile();
    if (plain && p > size) return FAT_ERR_SEEK;
    u32 target = p / bytesPerClust;
    u32 start = GetStartClust(&f->entry);
    if (!IsDataClust(start)) {
        // A file without clusters has only its start to be at.
        if (p == 0 && (start == 0 || !plain)) {
            f->pos = 0;
            f->clustIdx = 0;
            f->curClust = start;
            return start == 0 ? KX_OK : static_cast<int>(FAT_ERR_SEEK);
        }
        f->clustIdx = FAT_FILE_BAD_INDEX;
        return FAT_ERR_SEEK;
    }
    if (f->clustIdx == FAT_FILE_BAD_INDEX || target < f->clustIdx || !IsDataClust(f->curClust)) {
        f->curClust = start;
        f->clustIdx = 0;
    }
    while (f->clustIdx < target) {
        u32 next = NextChainClust(f->curClust);
        if (next == 0) break;
        f->curClust = next;
        ++f->clustIdx;
    }
    if (f->clustIdx == target) {
        f->pos = p;
        return KX_OK;
    }
    // The end of a file whose size fills its last cluster: nothing to read
    // there, but a write may grow the file from here.
    if (plain && p == size && f->clustIdx + 1 == target &&
        FatIsEndOfChain(vars->fat->GetNextCluster(f->curClust))) {
        f->pos = p;
        f->clustIdx = target;
        f->curClust = FAT_FILE_AT_END;
        return KX_OK;
    }
    f->clustIdx = FAT_FILE_BAD_INDEX;
    return FAT_ERR_SEEK;
}

int FAT_VOLUME::Read(FAT_FILE* f, void* buf, u32 n) {
    if (!f || !vars || (!buf && n)) return KX_ERR_BAD_ARGUMENT;
    if (f->IsPlainFile() && u64{f->pos} + n > f->entry.GetSize()) return FAT_ERR_PAST_END;
    if (n == 0) return KX_OK;
    if (!IsDataClust(f->curClust) || f->clustIdx == FAT_FILE_BAD_INDEX) return FAT_ERR_PAST_END;
    u8* out = static_cast<u8*>(buf);
    while (n) {
        if (!IsDataClust(f->curClust)) return FAT_ERR_PAST_END;
        if (clustBufClust != f->curClust) {
            clustBufClust = 0;
            if (int r = ReadSects(vars->ClustToSect(f->curClust), sectsPerClust, clustBuf)) return r;
            clustBufClust = f->curClust;
        }
        u32 off = f->pos % bytesPerClust;
        u32 k = Min(bytesPerClust - off, n);
        std::memcpy(out, clustBuf + off, k);
        out += k;
        n -= k;
        u32 next = f->pos + k;
        int r = Seek(f, next);
        if (r != KX_OK) {
            if (n) return r;
            // Past the last cluster of a directory: there is nothing more.
            f->pos = next;
            f->curClust = FAT_FILE_AT_END;
        }
    }
    return KX_OK;
}

int FAT_VOLUME::Write(FAT_FILE* f, const void* data, u32 n) {
    if (!f || !vars || (!data && n)) return KX_ERR_BAD_ARGUMENT;
    if (!f->IsPlainFile()) return FAT_ERR_NOT_A_FILE;
    if (f->clustIdx == FAT_FILE_BAD_INDEX) return FAT_ERR_PAST_END;
    u64 end = u64{f->pos} + n;
    if (end > 0xFFFFFFFFu) return FAT_ERR_PAST_END;
    // A growing file's bytes reach the disk before the FAT links them and the
    // FAT before the entry's size takes them in, flushed before it (a disk
    // may land unflushed writes in any order): a cut in between leaves the
    // file as it was, at worst with a chain longer than its size, never with
    // a tail of what its new clusters held.
    u32 oldSize = f->entry.GetSize();
    bool chainChanged = false;
    if (end > oldSize) {
        u32 at = f->pos;
        if (int r = ResizeChain(f, static_cast<u32>(end), &chainChanged)) return r;
        if (int r = Seek(f, at)) return r;
    }
    if (int r = WriteData(f, data, n)) {
        if (end > oldSize) {
            bool ignored = false;
            ResizeChain(f, oldSize, &ignored);
        }
        return r;
    }
    if (chainChanged) {
        if (int r = WriteFat(0)) return r;
    }
    if (end > oldSize)
        if (int r = Flush()) return r;
    KX_DATE d{};
    KX_TIME t{};
    kxDateGet(&d);
    kxTimeGet(&t);
    f->entry.SetDate(DateToDirDate(&d));
    f->entry.SetTime(TimeToDirTime(&t));
    f->entry.attr |= FAT_ATTR_ARCHIVE;
    return FileUpdateDirEntry(f);
}

int FAT_VOLUME::WriteData(FAT_FILE* f, const void* data, u32 n) {
    const u8* in = static_cast<const u8*>(data);
    while (n) {
        if (!IsDataClust(f->curClust)) return FAT_ERR_PAST_END;
        u32 off = f->pos % bytesPerClust;
        u32 k = Min(bytesPerClust - off, n);
        u32 lba = vars->ClustToSect(f->curClust);
        if (clustBufClust != f->curClust) {
            clustBufClust = 0;
            if (k < bytesPerClust) {
                if (int r = ReadSects(lba, sectsPerClust, clustBuf)) return r;
            }
        }
        std::memcpy(clustBuf + off, in, k);
        if (int r = WriteSects(lba, sectsPerClust, clustBuf)) return r;
        clustBufClust = f->curClust;
        in += k;
        n -= k;
        int r = Seek(f, f->pos + k);
        if (r != KX_OK && n) return r;
    }
    return KX_OK;
}

int FAT_VOLUME::FileUpdateDirEntry(FAT_FILE* f) {
    if (!f || !vars) return KX_ERR_BAD_ARGUMENT;
    u32 lba = DirSector(f->entryClust, f->entrySect);
    u32 perSector = BytesPerSector() / FAT_DIRENTRY_SIZE;
    if (lba == 0 || f->entryIdx >= perSector) return FAT_ERR_BAD_CLUSTER;
    u8* sector = nullptr;
    if (kxGetMemory(BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = ReadSects(lba, 1, sector);
    if (r == KX_OK) {
        *FatEntryAt(sector, f->entryIdx) = f->entry;
        r = WriteSects(lba, 1, sector);
    }
    kxFreeMemory(&sector);
    return r;
}
