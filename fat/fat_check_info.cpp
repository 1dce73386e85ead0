// Figures of the check for the information display, and the root's entry
// count for the limits of a root-directory change.
#include <cstring>

#include "core/kxmem.h"
#include "fat/fat_check.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_dir_cursor.h"

namespace {

// Splits a count into the two halves of the record: 0x100000200 becomes low 0x200 and high 1.
void Put64(u32* low, u32* high, u64 v) {
    *low = static_cast<u32>(v);
    *high = static_cast<u32>(v >> 32);
}

}  // namespace

// Byte counts are computed in 64 bits: a FAT32 volume passes 4 GB.
void FAT_VOLUME::GetCheckInfo(fat_chkdsk_tag* out) {
    if (!out) return;
    // Cleared before the test of vars, so a volume that is not initialised yields zeros rather
    // than stale figures.
    std::memset(out, 0, sizeof *out);
    if (!vars) return;
    // The type matters: multiplied as two u32 values, a cluster count and size would wrap before
    // Put64 saw the result.
    u64 bpc = bytesPerClust;
    u32 used = vars->CountUsedClusts();
    u32 freeClusts = vars->CountFreeClusts();
    u32 bad = vars->CountBadClusts();
    // The file, directory and slack figures are tallies left by CheckIntegrity, so it must run
    // first. The used, free and bad counts are taken from the FAT now.
    Put64(&out->fileBytes, &out->fileBytesHigh, fileClusts * bpc);
    Put64(&out->dirBytes, &out->dirBytesHigh, dirClusts * bpc);
    Put64(&out->slackBytes, &out->slackBytesHigh, slackBytes);
    Put64(&out->usedBytes, &out->usedBytesHigh, used * bpc);
    Put64(&out->freeBytes, &out->freeBytesHigh, freeClusts * bpc);
    Put64(&out->badBytes, &out->badBytesHigh, bad * bpc);
    Put64(&out->totalBytes, &out->totalBytesHigh, vars->clusters * bpc);
    out->usedClusts = used;
    out->freeClusts = freeClusts;
    out->badClusts = bad;
    out->totalClusts = vars->clusters;
    out->files = files;
    out->hiddenFiles = hiddenFiles;
    out->dirs = dirs;
    out->hiddenDirs = hiddenDirs;
    out->eaFileSize = eaFileSize;
    out->filesWithEA = filesWithEA;
    out->dirsWithEA = dirsWithEA;
    out->lfnBytes = lfnEntries * FAT_DIRENTRY_SIZE;
    out->lfnEntries = lfnEntries;
}

// Counts occupied slots, not files: deleted and long-name entries before the end mark are
// included. After a read error, out holds the count up to that point.
int FAT_VOLUME::CountRootEntries(u32* out) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    *out = 0;
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    u8* sector = nullptr;
    if (kxGetMemory(BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    u32 perSector = BytesPerSector() / FAT_DIRENTRY_SIZE;
    FAT_DIR_CURSOR cur(this, 0);
    int r = cur.First(sector);
    u32 n = 0;
    // The break leaves only the inner loop; this flag stops the outer one from reading another
    // sector.
    bool end = false;
    while (r == KX_OK && !end) {
        for (u32 i = 0; i < perSector; ++i) {
            if (FatEntryAt(sector, i)->IsEnd()) {
                end = true;
                break;
            }
            ++n;
        }
        if (!end) r = cur.Next(sector);
    }
    kxFreeMemory(&sector);
    // A completely full root has no end mark, so running out of sectors is a normal finish.
    if (r == FAT_DIR_CURSOR::END) r = KX_OK;
    *out = n;
    return r;
}
