// Boot-sector images on the volume that must follow its layout, and the
// host file of a compressed volume.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

// A missing host file is an answer, not an error: out stays 0 and the result is KX_OK. Other
// failures are passed on.
int FAT_VOLUME::IsStacHost(int* out) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    *out = 0;
    FAT_FILE* f = nullptr;
    int r = OpenFile(FAT_STAC_HOST_NAME, &f, 0);
    delete f;
    if (r == KX_OK) *out = 1;
    return r == static_cast<int>(FAT_ERR_NOT_FOUND) ? KX_OK : r;
}

// Refreshes the volume's layout fields in the first sector of each listed image and leaves its
// other bytes as they were. An image that is missing, has no data cluster or ends too early is
// skipped; any other error stops the loop.
int FAT_VOLUME::SyncBootImages() {
    if (!vars || !clustBuf) return KX_ERR_BAD_ARGUMENT;
    u8* s = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &s) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = KX_OK;
    for (int i = 0; i < FAT_BOOT_IMAGE_COUNT && r == KX_OK; ++i) {
        FAT_FILE* f = nullptr;
        r = OpenFile(FAT_BOOT_IMAGES[i], &f, 0);
        if (r == static_cast<int>(FAT_ERR_NOT_FOUND)) {
            r = KX_OK;
            continue;
        }
        if (r != KX_OK) break;
        u32 start = GetStartClust(&f->entry);
        if (!f->IsPlainFile() || !IsDataClust(start)) {
            // Without a cluster of its own the "first sector" would be the
            // root directory's.
            dprintf("SyncBootImages: %s has no data cluster, skipped\n", FAT_BOOT_IMAGES[i]);
            delete f;
            continue;
        }
        r = Read(f, s, SECTOR_SIZE);
        delete f;
        if (r == static_cast<int>(FAT_ERR_PAST_END)) {
            r = KX_OK;
            continue;
        }
        if (r != KX_OK) break;
        const disk_info_tag* di = partition ? partition->disk : nullptr;
        kxPutLe16(s + 11, vars->bytesPerSect);
        s[13] = static_cast<u8>(vars->sectsPerClust);
        kxPutLe16(s + 14, static_cast<u16>(vars->reservedSects));
        s[16] = static_cast<u8>(vars->numFats);
        kxPutLe16(s + 17, vars->rootEntries);
        // The 16-bit total is 0 when the count does not go there: 70,000 sectors give 0 here and
        // 70,000 in the 32-bit field below, while 48,132 lands in both.
        kxPutLe16(s + 19, vars->totalSects >= 65535 ? 0 : static_cast<u16>(vars->totalSects));
        kxPutLe16(s + 22, static_cast<u16>(vars->sectsPerFat));
        kxPutLe16(s + 24, di ? di->sectorsPerTrack : 0);
        kxPutLe16(s + 26, di ? di->heads : 0);
        kxPutLe32(s + 28, vars->hiddenSects);
        kxPutLe32(s + 32, vars->totalSects);
        // On FAT32 a zero 16-bit FAT size sends readers to the 32-bit one at 36. On FAT12/16 the
        // bytes from 36 on have other uses and stay untouched.
        if (vars->fatType == FAT_TYPE_32) {
            kxPutLe16(s + 22, 0);
            kxPutLe32(s + 36, vars->sectsPerFat);
            kxPutLe32(s + 44, vars->rootClust);
        }
        // Written straight to the start cluster's first sector, so the file's entry and chain do
        // not change. WriteSects also drops the cached cluster, which could hold the old bytes.
        r = WriteSects(vars->ClustToSect(start), 1, s);
    }
    kxFreeMemory(&s);
    return r;
}
