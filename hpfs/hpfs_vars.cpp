// Loading HpfsVars: boot sector, superblock and spare block, then the band
// bitmaps through the bitmap list (neighbouring bitmaps in one read) and the
// directory band bitmap. Every place the list and the superblock name is
// checked against the volume before it is read.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/progress.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_boot.h"
#include "hpfs_hotfix.h"

HPFSVARS HpfsVars{};
u8 MovingNow = 0;

namespace {

void FreeBuffers() {
    if (HpfsVars.bitmap) kxFreeMemory(&HpfsVars.bitmap);
    if (HpfsVars.dirBitmap) kxFreeMemory(&HpfsVars.dirBitmap);
    if (HpfsVars.bandTable) kxFreeMemory(&HpfsVars.bandTable);
    if (HpfsVars.bandDirty) kxFreeMemory(&HpfsVars.bandDirty);
}

bool Inside(u64 first, u64 count, u32 n) { return first >= HPFS_SYSTEM_SECTORS && first + count <= n; }

// Steps 6 and 7: the list, and the bitmaps it names, runs of neighbours read
// at once. An entry outside the volume is kept in the table (the check
// reports it) but not read.
KXRESULT LoadBandBitmaps(u32 h, u32 n) {
    const u32 listSects = HpfsListSectors(n);
    const u32 listFirst = SuperGet(SB_BITMAP_LIST);
    if (!Inside(listFirst, listSects, n)) return HPFS_ERR_INIT;
    u32* list = nullptr;
    if (kxGetMemory(listSects * SECTOR_SIZE + 4, &list) != KX_OK) return HPFS_ERR_INIT;
    KXRESULT r = HotFixedRead(h, listFirst, list, listSects);
    const u32 bands = HpfsVars.bands;
    const u32 entries = listSects * (SECTOR_SIZE / 4);
    u32 k = 0;
    while (r == KX_OK && k < bands && k < entries) {
        const u32 first = kxGetLe32(reinterpret_cast<u8*>(list + k));
        if (first == 0) break;
        HpfsVars.bandTable[k] = first;
        u32 run = 1;
        while (k + run < bands && k + run < entries &&
               kxGetLe32(reinterpret_cast<u8*>(list + k + run)) == first + 4 * run)
            ++run;
        if (Inside(first, u64{run} * 4, n)) {
            for (u32 i = 1; i < run; ++i) HpfsVars.bandTable[k + i] = first + 4 * i;
            r = HotFixedRead(h, first, HpfsVars.bitmap + u64{k} * HPFS_BAND_BITMAP_BYTES, run * 4);
        } else {
            // Read what lies inside alone; the rest stays all in use.
            for (u32 i = 0; i < run; ++i) {
                HpfsVars.bandTable[k + i] = first + 4 * i;
                if (r == KX_OK && Inside(u64{first} + 4 * i, 4, n))
                    r = HotFixedRead(h, first + 4 * i, HpfsVars.bitmap + u64{k + i} * HPFS_BAND_BITMAP_BYTES, 4);
            }
        }
        k += run;
    }
    HpfsVars.bandTable[k < bands ? k : bands] = 0;
    kxFreeMemory(&list);
    return r == KX_OK ? KX_OK : HPFS_ERR_INIT;
}

KXRESULT Load(partition_info_tag* pi, u32 h) {
    u8* sector = HpfsVars.super;  // read in place, part by part
    if (kxLogRead(h, 0, HpfsVars.boot, 1) != KX_OK) return HPFS_ERR_INIT;
    if (!HpfsBootValid(HpfsVars.boot)) return HPFS_ERR_BOOT;
    if (KXRESULT r = kxLogRead(h, HPFS_SUPER_SECTOR, sector, 1)) return r;
    if (KXRESULT r = kxLogRead(h, HPFS_SPARE_SECTOR, HpfsVars.spare, 1)) return r;
    const u32 n = HpfsSectsOnVol();
    const u32 huge = Get32(HpfsVars.boot, HB_HUGE_SECTS);
    if (n > huge) return HPFS_ERR_SECTS_OVER_BOOT;
    // Every size below comes from the disk: none may reach past the partition.
    if (huge > pi->sectorCount || n < HPFS_SYSTEM_SECTORS + 8 || n >= HPFS_MAX_SECTORS) return HPFS_ERR_INIT;
    HpfsVars.bands = HpfsBands(n);
    if (HpfsAllocVarsBuffers(HpfsVars.bands) != KX_OK) return HPFS_ERR_INIT;
    if (KXRESULT r = LoadBandBitmaps(h, n)) return r;
    const u32 dirMap = SuperGet(SB_DIRBAND_BITMAP);
    if (!Inside(dirMap, 4, n) || HotFixedRead(h, dirMap, HpfsVars.dirBitmap, 4) != KX_OK) return HPFS_ERR_INIT;
    std::memset(HpfsVars.dirDirty, 0, sizeof HpfsVars.dirDirty);
    return KX_OK;
}

}  // namespace

u32 DirBandSlots() {
    const u32 slots = SuperGet(SB_DIRBAND_SECTS) / DIRBLK_SECTORS;
    return slots < HPFS_DIRBAND_MAX_SLOTS ? slots : HPFS_DIRBAND_MAX_SLOTS;
}

bool InDirBand(u32 sector) {
    const u32 first = DirBandFirst();
    return sector >= first && sector < first + DirBandSlots() * DIRBLK_SECTORS;
}

KXRESULT HpfsAllocVarsBuffers(u32 bands) {
    FreeBuffers();
    HpfsVars.bands = bands;
    const u64 bytes = u64{bands} * HPFS_BAND_BITMAP_BYTES;
    if (bands == 0 || bytes > 0xFFFFFFFFu) return KX_ERR_NO_MEMORY;
    bool ok = kxGetMemory(static_cast<u32>(bytes), &HpfsVars.bitmap) == KX_OK &&
              kxGetMemory((bands + 1) * 4, &HpfsVars.bandTable) == KX_OK &&
              kxGetMemory(bands, &HpfsVars.bandDirty) == KX_OK &&
              kxGetMemory(HPFS_BAND_BITMAP_BYTES, &HpfsVars.dirBitmap) == KX_OK;
    if (!ok) {
        FreeBuffers();
        return KX_ERR_NO_MEMORY;
    }
    std::memset(HpfsVars.bitmap, 0, static_cast<size_t>(bytes));
    std::memset(HpfsVars.bandTable, 0, (bands + 1) * 4);
    std::memset(HpfsVars.bandDirty, 0, bands);
    std::memset(HpfsVars.dirBitmap, 0, HPFS_BAND_BITMAP_BYTES);
    std::memset(HpfsVars.dirDirty, 0, sizeof HpfsVars.dirDirty);
    return KX_OK;
}

void kxFreeHpfsParms() {
    FreeBuffers();
    std::memset(&HpfsVars, 0, sizeof HpfsVars);
}

KXRESULT kxInitHpfsParms(partition_info_tag* pi) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    kxFreeHpfsParms();
    u32 h = 0;
    if (KXRESULT r = kxLogOpen(pi, &h)) return r;
    KXRESULT r = Load(pi, h);
    kxLogClose(h);
    if (r != KX_OK) {
        FreeBuffers();
        dprintf("kxInitHpfsParms: load failed (kxRet == %lu)\n", static_cast<unsigned long>(r));
        return r;
    }
    scope.Done();
    return KX_OK;
}
