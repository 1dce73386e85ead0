// The shrink's first step: every system structure that reaches past the new
// end moves below it, each with its one pointer rewritten. What finds no
// place counts as unplaced; after a round that left something unplaced a
// second one follows, and what it cannot place either stops the shrink
// before the volume changes size.
#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_resize_internal.h"
#include "hpfs_shrink_internal.h"
#include "hpfs_hotfix.h"

namespace {

constexpr u32 UP = HA_CONTIGUOUS | HA_ALIGN4 | HA_HINT_BOTTOM;  // 13
constexpr u32 ONE_UP = HA_HINT_BOTTOM;
constexpr u32 DOWN = HA_CONTIGUOUS | HA_ALIGN4 | HA_DOWN;  // 14
constexpr u32 ONE_DOWN = HA_DOWN;

// One round over the system structures. Until something finds no place below
// the new end, each structure that reaches past it moves below it; from then
// on (the second mode) each structure still below it moves up towards the
// old end instead, so that what is left below the new end holds larger free
// runs for the next round.
struct ROUND {
    u32 h;
    u32 n;  // the new end
    u32* unplaced;
    bool Lifting() const { return *unplaced != 0; }
};

// A move that finds no room counts its sectors as unplaced; other failures
// end the shrink.
KXRESULT Counted(KXRESULT r, u32 sectors, u32* unplaced) {
    if (r == HPFS_ERR_NO_ROOM) {
        *unplaced += sectors;
        return KX_OK;
    }
    return r;
}

// The highest free place for `count` sectors above `old`, or HPFS_NONE.
u32 HighPlace(u32 old, u32 count) {
    gAssign.curLow = HPFS_SYSTEM_SECTORS;
    gAssign.curHigh = HpfsAssignQueryTop();
    u32 place = 0;
    if (HpfsAssignSect(&place, count, count > 1 ? DOWN : ONE_DOWN) != KX_OK || place <= old) return HPFS_NONE;
    return place;
}

// The second mode's move of a structure below the new end: up, when a place
// higher than its own is free. One that stays where it is stays placed.
KXRESULT Lift(const ROUND& r, u8* ptr, u32 count, u8* parentImage, u32 parentSector, bool* moved = nullptr) {
    const u32 old = Get32(ptr, 0);
    if (moved) *moved = false;
    if (old >= r.n) return KX_OK;
    const u32 place = HighPlace(old, count);
    if (place == HPFS_NONE) return KX_OK;
    KXRESULT res = MoveStructToTarget(r.h, place, ptr, count, count > 1 ? DOWN : ONE_DOWN, parentImage, parentSector);
    if (moved) *moved = res == KX_OK && Get32(ptr, 0) != old;
    return res == HPFS_ERR_NO_ROOM ? KX_OK : res;
}

// The first mode's move of a structure that reaches past the new end.
KXRESULT Lower(const ROUND& r, u32 target, u8* ptr, u32 count, u32 flags, u8* parentImage, u32 parentSector,
               bool* moved = nullptr) {
    if (moved) *moved = false;
    if (u64{Get32(ptr, 0)} + count <= r.n) return KX_OK;
    KXRESULT res = MoveStructToTarget(r.h, target, ptr, count, flags, parentImage, parentSector);
    if (moved) *moved = res == KX_OK;
    return Counted(res, count, r.unplaced);
}

KXRESULT Place(const ROUND& r, u32 target, u8* ptr, u32 count, u32 flags, u8* parentImage, u32 parentSector,
               bool* moved = nullptr) {
    return r.Lifting() ? Lift(r, ptr, count, parentImage, parentSector, moved)
                       : Lower(r, target, ptr, count, flags, parentImage, parentSector, moved);
}

// The band bitmap of band k to `target` (or the nearest fit), its list entry
// rewritten.
KXRESULT MoveBandBitmap(u32 h, u32 k, u32 target, u32 flags) {
    const u32 sectors = HpfsListSectors(HpfsSectsOnVol());
    u8* list = nullptr;
    if (kxGetMemory(sectors * SECTOR_SIZE, &list) != KX_OK) return KX_ERR_NO_MEMORY;
    KXRESULT r = HotFixedRead(h, SuperGet(SB_BITMAP_LIST), list, sectors);
    const u32 old = HpfsVars.bandTable[k];
    if (r == KX_OK) r = MoveStructToTarget(h, target, list + k * 4, 4, flags, list, SuperGet(SB_BITMAP_LIST));
    // The move flushed the band's bitmap to its old place while it went: the
    // image is written again where the bitmap is now.
    if (r == KX_OK && Get32(list, k * 4) != old) {
        HpfsVars.bandTable[k] = Get32(list, k * 4);
        MarkBandsDirty(k * HPFS_BAND_SECTORS, 1);
        MarkBandsDirty(old, 1);
        r = UpdateBitmaps(h);
    }
    kxFreeMemory(&list);
    return r;
}

KXRESULT Bitmaps(const ROUND& r) {
    const u32 newBands = HpfsBands(r.n);
    for (u32 k = 0; k + 1 < newBands; ++k) {
        const bool odd = k & 1;
        const u32 spot = k * HPFS_BAND_SECTORS + (odd ? HPFS_BAND_SECTORS - 4 : 0);
        const u32 at = HpfsVars.bandTable[k];
        if (r.Lifting()) {
            // One at its own band's spot stays there.
            if (at == spot || at >= r.n) continue;
            const u32 place = HighPlace(at, 4);
            if (place == HPFS_NONE) continue;
            if (KXRESULT e = MoveBandBitmap(r.h, k, place, DOWN); e && e != HPFS_ERR_NO_ROOM) return e;
            continue;
        }
        if (u64{at} + 4 <= r.n) continue;
        if (KXRESULT e = Counted(MoveBandBitmap(r.h, k, spot, odd ? HA_DOWN_ALIGNED : HA_UP_HINTED), 4, r.unplaced))
            return e;
    }
    return KX_OK;
}

// The directory band's bitmap just below the band, or (second mode) high.
KXRESULT DirblkMap(const ROUND& r) {
    const u32 band = DirBandFirst();
    return Place(r, band >= 4 ? band - 4 : HPFS_SYSTEM_SECTORS, HpfsVars.super + SB_DIRBAND_BITMAP, 4, UP,
                 HpfsVars.super, HPFS_SUPER_SECTOR);
}

KXRESULT SpareDirblks(const ROUND& r) {
    bool changed = false;
    const u32 count = std::min(SpareGet(SP_SPARE_COUNT), HPFS_SPARE_DIRBLK_MAX);
    for (u32 j = 0; j < count; ++j) {
        // The second mode takes them last first, so the highest places go to
        // the highest blocks.
        const u32 i = r.Lifting() ? count - 1 - j : j;
        u8* ptr = HpfsVars.spare + SP_SPARE_DIRBLKS + i * 4;
        bool moved = false;
        if (r.Lifting()) {
            if (KXRESULT e = Lift(r, ptr, 4, HpfsVars.spare, HPFS_SPARE_SECTOR, &moved)) return e;
            changed = changed || moved;
            continue;
        }
        if (u64{Get32(ptr, 0)} + 4 <= r.n) continue;
        KXRESULT e = MoveStructToTarget(r.h, HPFS_SYSTEM_SECTORS, ptr, 4, HA_UP_HINTED, HpfsVars.spare, HPFS_SPARE_SECTOR);
        if (e == HPFS_ERR_NO_ROOM) {
            *r.unplaced += 4 * (count - i);
            break;
        }
        if (e) return e;
        changed = true;
    }
    return changed ? kxLogWrite(r.h, HPFS_SPARE_SECTOR, HpfsVars.spare, 1) : KX_OK;
}

KXRESULT HotFixes(const ROUND& r) {
    const u32 count = std::min(SpareGet(SP_HOTFIX_COUNT), HPFS_HOTFIX_MAX);
    u8* ptr = HpfsVars.spare + SP_HOTFIX_MAP;
    if (r.Lifting()) {
        if (KXRESULT e = Lift(r, ptr, 4, HpfsVars.spare, HPFS_SPARE_SECTOR)) return e;
    } else if (u64{Get32(ptr, 0)} + 4 > r.n) {
        KXRESULT e = MoveStructToTarget(r.h, r.n - 4, ptr, 4, UP, HpfsVars.spare, HPFS_SPARE_SECTOR);
        if (e == HPFS_ERR_NO_ROOM) {
            *r.unplaced += 4 + count;
            return KX_OK;
        }
        if (e) return e;
    }
    u8 map[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE];
    const u32 at = SpareGet(SP_HOTFIX_MAP);
    if (KXRESULT e = kxLogRead(r.h, at, map, 4)) return e;
    bool changed = false;
    const bool lifting = r.Lifting();
    for (u32 j = 0; j < count; ++j) {
        const u32 i = lifting ? count - 1 - j : j;
        const u32 s = Get32(map, (count + i) * 4);
        u32 fresh = 0;
        if (lifting) {
            if (s >= r.n) continue;
            fresh = HighPlace(s, 1);
            if (fresh == HPFS_NONE) continue;
            AllocBits(fresh, 1);
        } else {
            if (s < r.n) continue;
            HpfsAssignSuggest(HPFS_SYSTEM_SECTORS, HA_HINT_BOTTOM);
            if (KXRESULT e = HpfsAssignSect(&fresh, 1, HA_ONE_MARKED)) {
                // What was placed so far is kept: the map must say where.
                if (changed)
                    if (KXRESULT w = kxLogWrite(r.h, at, map, 4)) return w;
                return Counted(e, 1, r.unplaced);
            }
        }
        // A replacement sector in use holds the data of the bad one.
        if (i < SpareGet(SP_HOTFIX_USED))
            if (KXRESULT e = CopyExtent(r.h, fresh, s, 1)) {
                FreeBits(fresh, 1);
                return e;
            }
        Put32(map, (count + i) * 4, fresh);
        FreeBits(s, 1);
        changed = true;
    }
    if (!changed) return KX_OK;
    if (KXRESULT e = kxLogWrite(r.h, at, map, 4)) return e;
    return UpdateBitmaps(r.h);
}

KXRESULT BadBlocks(const ROUND& r) {
    const u32 count = SuperGet(SB_BAD_COUNT);
    u8 block[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE];
    u8* image = HpfsVars.super;
    u32 holder = HPFS_SUPER_SECTOR;
    u32 off = SB_BAD_LIST;
    for (u32 i = 0; i <= count / HPFS_BAD_PER_BLOCK; ++i) {
        u8* ptr = image + off;
        if (Get32(ptr, 0) == 0) break;
        const u32 before = *r.unplaced;
        if (KXRESULT e = Place(r, r.n - 4, ptr, 4, UP, image, holder)) return e;
        if (*r.unplaced != before) return KX_OK;
        holder = Get32(ptr, 0);
        if (KXRESULT e = HotFixedRead(r.h, holder, block, 4)) return e;
        image = block;
        off = 0;
    }
    return KX_OK;
}

KXRESULT Root(const ROUND& r) {
    const u32 band = DirBandFirst();
    u8* ptr = HpfsVars.super + SB_ROOT_FNODE;
    FNODE f;
    bool moved = false;
    if (KXRESULT e = Place(r, band >= 5 ? band - 5 : HPFS_SYSTEM_SECTORS, ptr, 1, ONE_UP, HpfsVars.super,
                           HPFS_SUPER_SECTOR, &moved))
        return e;
    const u32 root = Get32(ptr, 0);
    if (KXRESULT e = HotFixedRead(r.h, root, f.b, 1)) return e;
    if (moved) {
        Put32(f.b, FN_PARENT, root);
        if (KXRESULT w = HotFixedWrite(r.h, root, f.b, 1)) return w;
    }
    u8* top = FnodeAlblk(&f).Entry(0) + 8;
    // A root DIRBLK inside the band goes where the band goes.
    if (Get32(top, 0) >= band && Get32(top, 0) <= DirBandLast() && r.Lifting()) return KX_OK;
    // A DIRBLK outside the band starts on a 4-sector boundary.
    const u32 target = band >= 8 ? (band - 8) & ~3u : HPFS_SYSTEM_SECTORS;
    if (KXRESULT e = Place(r, target, top, 4, UP, f.b, root, &moved)) return e;
    if (!moved) return KX_OK;
    DIRBLK d;
    const u32 at = Get32(top, 0);
    if (KXRESULT e = HotFixedRead(r.h, at, d.b, 4)) return e;
    Put32(d.b, DB_PARENT, root);
    Put32(d.b, DB_SELF, at);
    return HotFixedWrite(r.h, at, d.b, 1);
}

KXRESULT CodePages(const ROUND& r) {
    u8* image = HpfsVars.spare;
    u32 holder = HPFS_SPARE_SECTOR, off = SP_CODEPAGE_DIR;
    u8 dir[SECTOR_SIZE];
    for (u32 steps = 0; steps < r.n; ++steps) {
        u8* ptr = image + off;
        if (Get32(ptr, 0) == 0) return KX_OK;
        const u32 before = *r.unplaced;
        if (KXRESULT e = Place(r, HPFS_SYSTEM_SECTORS, ptr, 1, ONE_UP, image, holder)) return e;
        if (*r.unplaced != before) return KX_OK;
        holder = Get32(ptr, 0);
        if (KXRESULT e = HotFixedRead(r.h, holder, dir, 1)) return e;
        const u32 entries = Get32(dir, 4);
        for (u32 e = 0; e < entries && e < 31; ++e) {
            u8* data = dir + 16 + e * 16 + 8;
            const u32 old = Get32(data, 0);
            bool moved = false;
            const u32 unplacedBefore = *r.unplaced;
            if (KXRESULT x = Place(r, HPFS_SYSTEM_SECTORS, data, 1, ONE_UP, dir, holder, &moved)) return x;
            if (*r.unplaced != unplacedBefore) return KX_OK;
            if (!moved) continue;
            // Every later entry naming the same data sector follows it.
            for (u32 k = e + 1; k < entries && k < 31; ++k)
                if (Get32(dir, 16 + k * 16 + 8) == old) Put32(dir, 16 + k * 16 + 8, Get32(data, 0));
            if (KXRESULT w = HotFixedWrite(r.h, holder, dir, 1)) return w;
        }
        image = dir;
        off = 12;
    }
    return KX_OK;
}

}  // namespace

KXRESULT ShrinkAdjustLastBitmap(u32 h, u32 n, bool force) {
    const u32 k = HpfsBands(n) - 1;
    const u32 at = HpfsVars.bandTable[k];
    if (at == n - 4) return KX_OK;
    if (!(k & 1) && u64{at} + 4 <= n) return KX_OK;
    if (!force && CountAvailable(n - 4, 4) != 4) return KX_OK;
    KXRESULT r = MoveBandBitmap(h, k, n - 4, HA_DOWN_ALIGNED);
    return r == HPFS_ERR_NO_ROOM ? KX_OK : r;
}

KXRESULT ShrinkAdjustSystemStructs(u32 h, u32 n, u32* unplaced) {
    *unplaced = 0;
    const u32 end = HpfsSectsOnVol();
    const ROUND round{h, n, unplaced};
    // The first mode searches below the new end only, the second up to the
    // old one.
    auto bound = [&] { HpfsAssignTopBoundary(round.Lifting() ? end - 1 : n - 1); };
    bound();
    KXRESULT r = ShrinkAdjustDirband(h, n, unplaced);
    const auto step = [&](auto&& adjust) {
        if (r != KX_OK) return;
        bound();
        r = adjust();
    };
    step([&] { return DirblkMap(round); });
    step([&] { return ShrinkAdjustLastBitmap(h, n, false); });
    step([&] { return Bitmaps(round); });
    step([&] { return SpareDirblks(round); });
    step([&] { return HotFixes(round); });
    step([&] {
        return Place(round, n - HPFS_USERID_SECTORS, HpfsVars.super + SB_USERID, HPFS_USERID_SECTORS, UP,
                     HpfsVars.super, HPFS_SUPER_SECTOR);
    });
    step([&] {
        const u32 l = HpfsListSectors(end);
        return Place(round, (n - l) & ~3u, HpfsVars.super + SB_BITMAP_LIST, l, UP, HpfsVars.super, HPFS_SUPER_SECTOR);
    });
    step([&] { return BadBlocks(round); });
    step([&] { return Root(round); });
    step([&] { return CodePages(round); });
    HpfsAssignTopBoundary(end - 1);
    return r;
}
