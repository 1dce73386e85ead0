// The DIRBLK cache. A miss, or a sector between two cached ones, is read from
// the disk: a block found by nearness would be the image of another block.
#include <algorithm>
#include <cstring>

#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_dircache.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_hotfix.h"

namespace {

// Copies the directory blocks that the band's bitmap marks as used into one allocation, then
// answers reads by binary search over their sector numbers. HpfsDirblkCacheInit needs that bitmap
// loaded and replaces whatever was cached before. HpfsDirblkRead hands out either a pointer into
// the shared images or a fresh allocation, and HpfsDirblkFree takes back both, telling them apart
// by address.
constexpr u32 ENTRY_BYTES = 1 + 4 + DIRBLK_BYTES;
constexpr u32 BUDGET_RESERVE = 128000;

struct Cache {
    u8* base = nullptr;
    u32 count = 0;
    u8* status = nullptr;
    u32* sectors = nullptr;
    DIRBLK* images = nullptr;
} gCache;

void Release() {
    if (gCache.base) kxFreeMemory(&gCache.base);
    gCache = Cache{};
}

bool InCache(const DIRBLK* d) {
    return gCache.count && d >= gCache.images && d < gCache.images + gCache.count;
}

KXRESULT Load(u32 h) {
    const u32 opt = kxQueryCoreOpt();
    // Too little memory is no error: the cache stays empty and reads go to the disk.
    if (opt < BUDGET_RESERVE) return KX_OK;
    const u64 budget = opt - BUDGET_RESERVE;
    const u32 slots = DirBandSlots();
    // A set bit marks a free slot.
    const u32 freeSlots = CountSetBits(HpfsVars.dirBitmap, 0, slots);
    const u32 used = slots - freeSlots;
    // The product is formed in 64 bits so it cannot wrap. The budget fits 32 bits, so the cast of
    // the allocation size below loses nothing.
    const u64 n = std::min<u64>(u64{used} * ENTRY_BYTES, budget) / ENTRY_BYTES;
    if (n < 2) return KX_OK;
    if (KXRESULT r = kxGetMemory(static_cast<u32>(n * ENTRY_BYTES), &gCache.base)) return r;
    // Sector numbers first, then the images, then the status bytes: each
    // array stays aligned for its type.
    gCache.sectors = reinterpret_cast<u32*>(gCache.base);
    gCache.images = reinterpret_cast<DIRBLK*>(gCache.base + n * 4);
    gCache.status = gCache.base + n * (4 + DIRBLK_BYTES);
    const u32 first = DirBandFirst();
    u32 filled = 0;
    for (u32 s = 0; s < slots && filled < n;) {
        if ((HpfsVars.dirBitmap[s >> 3] >> (s & 7)) & 1) {
            ++s;
            continue;
        }
        u32 run = 0;
        // Joins neighbouring used slots into one read, cut where the cache is full: with n at 5
        // and 3 filled, a run of 4 is read as 2.
        while (s + run < slots && filled + run < n && !((HpfsVars.dirBitmap[(s + run) >> 3] >> ((s + run) & 7)) & 1))
            ++run;
        if (HotFixedRead(h, first + s * DIRBLK_SECTORS, gCache.images + filled, run * DIRBLK_SECTORS)) {
            Release();
            return HPFS_ERR_DIRBLK_CACHE;
        }
        for (u32 i = 0; i < run; ++i) {
            gCache.status[filled + i] = 0;
            gCache.sectors[filled + i] = first + (s + i) * DIRBLK_SECTORS;
        }
        filled += run;
        s += run;
    }
    // Slots were visited in rising order, so the sector array is sorted, as the search in
    // HpfsDirblkRead requires.
    gCache.count = filled;
    return KX_OK;
}

}  // namespace

KXRESULT HpfsDirblkCacheInit(u32 handle, int enable) {
    // Pointers into the old images are invalid from here on, even when enable is 0.
    Release();
    if (!enable || !HpfsVars.dirBitmap) return KX_OK;
    return Load(handle);
}

u32 HpfsDirblkCacheCount() { return gCache.count; }

KXRESULT HpfsDirblkRead(u32 handle, u32 sector, DIRBLK** out) {
    *out = nullptr;
    if (gCache.count) {
        u32* end = gCache.sectors + gCache.count;
        u32* at = std::lower_bound(gCache.sectors, end, sector);
        if (at != end && *at == sector) {
            *out = gCache.images + (at - gCache.sectors);
            return KX_OK;
        }
    }
    DIRBLK* d = nullptr;
    if (KXRESULT r = kxGetMemory(DIRBLK_BYTES, &d)) return r;
    if (KXRESULT r = HotFixedRead(handle, sector, d, DIRBLK_SECTORS)) {
        kxFreeMemory(&d);
        return r;
    }
    *out = d;
    return KX_OK;
}

KXRESULT HpfsDirblkFree(DIRBLK** d) {
    // A cached image is part of Load's single allocation and cannot be freed alone.
    if (*d && !InCache(*d)) kxFreeMemory(d);
    *d = nullptr;
    return KX_OK;
}
