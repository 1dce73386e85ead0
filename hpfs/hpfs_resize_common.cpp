// The hot-fix list for a new size, the bitmap list, and the move of one
// system structure with its pointer.
#include <cstring>

#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_resize_internal.h"
#include "hpfs_hotfix.h"

// Rewrites the bitmap list and the hot-fix map for the volume size now in HpfsVars, and relocates
// single structures. Bits change in memory through AllocBits, FreeBits and HpfsAssignSect, and
// UpdateBitmaps carries them to the volume. Both moves keep one order: claim the new place, write
// it, switch the pointer, and only then free the old place.
KXRESULT WriteBitmapList(u32 h) {
    const u32 sectors = HpfsListSectors(HpfsSectsOnVol());
    u8* list = nullptr;
    if (kxGetMemory(sectors * SECTOR_SIZE, &list) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memset(list, 0, sectors * SECTOR_SIZE);
    for (u32 k = 0; k < HpfsVars.bands && k < sectors * (SECTOR_SIZE / 4); ++k) Put32(list, k * 4, HpfsVars.bandTable[k]);
    KXRESULT r = HotFixedWrite(h, SuperGet(SB_BITMAP_LIST), list, sectors);
    kxFreeMemory(&list);
    return r;
}

KXRESULT AdjustNumberOfHotfixSects(u32 h) {
    const u32 n = HpfsSectsOnVol();
    const u32 want = HpfsHotfixCount(n), have = SpareGet(SP_HOTFIX_COUNT);
    if (want == have) return KX_OK;
    // A new map starts with no replaced sectors: moving one that is in use
    // would lose the data it stands for.
    if (SpareGet(SP_HOTFIX_USED) != 0) return HPFS_ERR_HOTFIXES;
    u8 old[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE] = {};
    const u32 oldMap = SpareGet(SP_HOTFIX_MAP);
    // The count limit also keeps the reads of the old map inside its buffer.
    const bool hadMap = oldMap >= HPFS_SYSTEM_SECTORS && have <= HPFS_HOTFIX_MAX;
    if (hadMap)
        if (KXRESULT r = kxLogRead(h, oldMap, old, HPFS_HOTFIX_MAP_SECTORS)) return r;
    const u32 keep = hadMap ? (have < want ? have : want) : 0;
    u8 map[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE] = {};
    // Replacement sectors start at word index count, after as many words for replaced sectors, so
    // they shift with the count: from 50 to 100, the first goes from word 50 to word 100.
    for (u32 i = 0; i < keep; ++i) Put32(map, (want + i) * 4, Get32(old, (have + i) * 4));
    for (u32 i = keep; i < want; ++i) {
        u32 s = 0;
        if (KXRESULT r = HpfsAssignSect(&s, 1, HA_ONE_MARKED)) return r;
        Put32(map, (want + i) * 4, s);
    }
    u32 at = 0;
    if (KXRESULT r = HpfsAssignSect(&at, HPFS_HOTFIX_MAP_SECTORS, HA_UP_HINTED)) return r;
    if (KXRESULT r = UpdateBitmaps(h)) return r;
    if (KXRESULT r = kxLogWrite(h, at, map, HPFS_HOTFIX_MAP_SECTORS)) return r;
    SparePut(SP_HOTFIX_MAP, at);
    SparePut(SP_HOTFIX_COUNT, want);
    SparePut(SP_HOTFIX_USED, 0);
    if (KXRESULT r = kxLogWrite(h, HPFS_SPARE_SECTOR, HpfsVars.spare, 1)) return r;
    // Freed only after the spare block names the new map. Going from 100 to 75, replacements 75 to
    // 99 are released.
    if (hadMap) {
        FreeBits(oldMap, HPFS_HOTFIX_MAP_SECTORS);
        for (u32 i = keep; i < have; ++i) {
            const u32 s = Get32(old, (have + i) * 4);
            // After a shrink, a replacement past the new end has no bit to give back.
            if (s >= HPFS_SYSTEM_SECTORS && s < n) FreeBits(s, 1);
        }
    }
    return UpdateBitmaps(h);
}

KXRESULT MoveStructToTarget(u32 h, u32 target, u8* ptr, u32 count, u32 flags, u8* parentImage, u32 parentSector) {
    const u32 old = Get32(ptr, 0);
    u32 place = target;
    const bool free = u64{target} + count <= HpfsSectsOnVol() && target <= HpfsAssignQueryTop() &&
                      CountAvailable(target, count) == count;
    if (!free) {
        gAssign.curLow = (flags & HA_HINT_BOTTOM) ? target : HPFS_SYSTEM_SECTORS;
        gAssign.curHigh = HpfsAssignQueryTop();
        if (flags & HA_DOWN) gAssign.curHigh = target < gAssign.curHigh ? target : gAssign.curHigh;
        // The mark flag is dropped because AllocBits below marks the place, whichever way it was
        // found.
        if (KXRESULT r = HpfsAssignSect(&place, count, flags & ~HA_MARK)) return r;
    }
    if (place == old) return KX_OK;
    AllocBits(place, count);
    if (KXRESULT r = UpdateBitmaps(h)) return r;
    if (KXRESULT r = CopyExtent(h, place, old, count)) {
        FreeBits(place, count);
        UpdateBitmaps(h);
        return r;
    }
    Put32(ptr, 0, place);
    // Only the parent sector holding the pointer is written: offset 1030 lies in its third sector,
    // from image byte 1024.
    const u32 offset = static_cast<u32>(ptr - parentImage);
    if (KXRESULT r = HotFixedWrite(h, parentSector + offset / SECTOR_SIZE, parentImage + offset / SECTOR_SIZE * SECTOR_SIZE, 1)) {
        // The image gets the old pointer back, so that it still names the allocated copy.
        Put32(ptr, 0, old);
        FreeBits(place, count);
        UpdateBitmaps(h);
        return r;
    }
    FreeBits(old, count);
    return UpdateBitmaps(h);
}
