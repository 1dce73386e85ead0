// The shrink's first step: every system structure that reaches past the new
// end moves below it, each with its one pointer rewritten. What finds no
// place counts as unplaced; the shrink then stops before the volume changes
// size.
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

namespace {

constexpr u32 UP = HA_CONTIGUOUS | HA_ALIGN4 | HA_HINT_BOTTOM;  // 13
constexpr u32 ONE_UP = HA_HINT_BOTTOM;

// A move that finds no room counts its sectors as unplaced; other failures
// end the shrink.
KXRESULT Counted(KXRESULT r, u32 sectors, u32* unplaced) {
    if (r == HPFS_ERR_NO_ROOM) {
        *unplaced += sectors;
        return KX_OK;
    }
    return r;
}

KXRESULT Superblock(u32 h, u32 off, u32 count, u32 target, u32 n, u32 flags, u32* unplaced) {
    u8* ptr = HpfsVars.super + off;
    if (u64{Get32(ptr, 0)} + count <= n) return KX_OK;
    return Counted(MoveStructToTarget(h, target, ptr, count, flags, HpfsVars.super, HPFS_SUPER_SECTOR), count, unplaced);
}

// The band bitmap of band k to `target` (or the nearest fit), its list entry
// rewritten.
KXRESULT MoveBandBitmap(u32 h, u32 k, u32 target, u32 flags) {
    const u32 sectors = HpfsListSectors(HpfsSectsOnVol());
    u8* list = nullptr;
    if (kxGetMemory(sectors * SECTOR_SIZE, &list) != KX_OK) return KX_ERR_NO_MEMORY;
    KXRESULT r = kxLogRead(h, SuperGet(SB_BITMAP_LIST), list, sectors);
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

KXRESULT Bitmaps(u32 h, u32 n, u32* unplaced) {
    const u32 newBands = HpfsBands(n);
    for (u32 k = 0; k + 1 < newBands; ++k) {
        if (u64{HpfsVars.bandTable[k]} + 4 <= n) continue;
        const bool odd = k & 1;
        const u32 spot = k * HPFS_BAND_SECTORS + (odd ? HPFS_BAND_SECTORS - 4 : 0);
        if (KXRESULT r = Counted(MoveBandBitmap(h, k, spot, odd ? HA_DOWN_ALIGNED : HA_UP_HINTED), 4, unplaced))
            return r;
    }
    return KX_OK;
}

KXRESULT SpareDirblks(u32 h, u32 n, u32* unplaced) {
    bool changed = false;
    const u32 count = SpareGet(SP_SPARE_COUNT);
    for (u32 i = 0; i < count && i < HPFS_SPARE_DIRBLK_MAX; ++i) {
        u8* ptr = HpfsVars.spare + SP_SPARE_DIRBLKS + i * 4;
        if (u64{Get32(ptr, 0)} + 4 <= n) continue;
        KXRESULT r = MoveStructToTarget(h, HPFS_SYSTEM_SECTORS, ptr, 4, HA_UP_HINTED, HpfsVars.spare, HPFS_SPARE_SECTOR);
        if (r == HPFS_ERR_NO_ROOM) {
            *unplaced += 4 * (count - i);
            return KX_OK;
        }
        if (r) return r;
        changed = true;
    }
    return changed ? kxLogWrite(h, HPFS_SPARE_SECTOR, HpfsVars.spare, 1) : KX_OK;
}

KXRESULT HotFixes(u32 h, u32 n, u32* unplaced) {
    const u32 count = SpareGet(SP_HOTFIX_COUNT);
    u8* ptr = HpfsVars.spare + SP_HOTFIX_MAP;
    if (u64{Get32(ptr, 0)} + 4 > n) {
        KXRESULT r = MoveStructToTarget(h, n - 4, ptr, 4, UP, HpfsVars.spare, HPFS_SPARE_SECTOR);
        if (r == HPFS_ERR_NO_ROOM) {
            *unplaced += 4 + count;
            return KX_OK;
        }
        if (r) return r;
    }
    u8 map[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE];
    const u32 at = SpareGet(SP_HOTFIX_MAP);
    if (KXRESULT r = kxLogRead(h, at, map, 4)) return r;
    bool changed = false;
    for (u32 i = 0; i < count && i < HPFS_HOTFIX_MAX; ++i) {
        const u32 s = Get32(map, (count + i) * 4);
        if (s < n) continue;
        HpfsAssignSuggest(HPFS_SYSTEM_SECTORS, HA_HINT_BOTTOM);
        u32 fresh = 0;
        if (KXRESULT r = HpfsAssignSect(&fresh, 1, HA_ONE_MARKED)) return Counted(r, 1, unplaced);
        Put32(map, (count + i) * 4, fresh);
        FreeBits(s, 1);
        changed = true;
    }
    if (!changed) return KX_OK;
    if (KXRESULT r = kxLogWrite(h, at, map, 4)) return r;
    return UpdateBitmaps(h);
}

KXRESULT BadBlocks(u32 h, u32 n, u32* unplaced) {
    const u32 count = SuperGet(SB_BAD_COUNT);
    u8 block[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE];
    u8* image = HpfsVars.super;
    u32 holder = HPFS_SUPER_SECTOR;
    u32 off = SB_BAD_LIST;
    for (u32 i = 0; i <= count / HPFS_BAD_PER_BLOCK; ++i) {
        u8* ptr = image + off;
        if (Get32(ptr, 0) == 0) break;
        if (u64{Get32(ptr, 0)} + 4 > n) {
            KXRESULT r = MoveStructToTarget(h, n - 4, ptr, 4, UP, image, holder);
            if (r == HPFS_ERR_NO_ROOM) {
                *unplaced += 4;
                return KX_OK;
            }
            if (r) return r;
        }
        holder = Get32(ptr, 0);
        if (KXRESULT r = kxLogRead(h, holder, block, 4)) return r;
        image = block;
        off = 0;
    }
    return KX_OK;
}

KXRESULT Root(u32 h, u32 n, u32* unplaced) {
    const u32 band = DirBandFirst();
    u8* ptr = HpfsVars.super + SB_ROOT_FNODE;
    FNODE f;
    if (u64{Get32(ptr, 0)} + 1 > n) {
        KXRESULT r = MoveStructToTarget(h, band >= 5 ? band - 5 : HPFS_SYSTEM_SECTORS, ptr, 1, ONE_UP, HpfsVars.super,
                                        HPFS_SUPER_SECTOR);
        if (r == HPFS_ERR_NO_ROOM) {
            *unplaced += 1;
        } else if (r) {
            return r;
        } else {
            const u32 at = Get32(ptr, 0);
            if (KXRESULT rr = kxLogRead(h, at, f.b, 1)) return rr;
            Put32(f.b, FN_PARENT, at);
            if (KXRESULT w = kxLogWrite(h, at, f.b, 1)) return w;
        }
    }
    const u32 root = Get32(ptr, 0);
    if (KXRESULT r = kxLogRead(h, root, f.b, 1)) return r;
    u8* top = FnodeAlblk(&f).Entry(0) + 8;
    if (u64{Get32(top, 0)} + 4 <= n) return KX_OK;
    // A DIRBLK outside the band starts on a 4-sector boundary.
    const u32 target = band >= 8 ? (band - 8) & ~3u : HPFS_SYSTEM_SECTORS;
    KXRESULT r = MoveStructToTarget(h, target, top, 4, UP, f.b, root);
    if (r) return Counted(r, 4, unplaced);
    DIRBLK d;
    const u32 at = Get32(top, 0);
    if (KXRESULT rr = kxLogRead(h, at, d.b, 4)) return rr;
    Put32(d.b, DB_PARENT, root);
    Put32(d.b, DB_SELF, at);
    return kxLogWrite(h, at, d.b, 1);
}

KXRESULT CodePages(u32 h, u32 n, u32* unplaced) {
    u8* image = HpfsVars.spare;
    u32 holder = HPFS_SPARE_SECTOR, off = SP_CODEPAGE_DIR;
    u8 dir[SECTOR_SIZE];
    for (u32 steps = 0; steps < n; ++steps) {
        u8* ptr = image + off;
        if (Get32(ptr, 0) == 0) return KX_OK;
        if (Get32(ptr, 0) + 1 > n) {
            KXRESULT r = MoveStructToTarget(h, HPFS_SYSTEM_SECTORS, ptr, 1, ONE_UP, image, holder);
            if (r) return Counted(r, 1, unplaced);
        }
        holder = Get32(ptr, 0);
        if (KXRESULT r = kxLogRead(h, holder, dir, 1)) return r;
        const u32 entries = Get32(dir, 4);
        for (u32 e = 0; e < entries && e < 31; ++e) {
            u8* data = dir + 16 + e * 16 + 8;
            const u32 old = Get32(data, 0);
            if (old + 1 <= n) continue;
            if (KXRESULT r = MoveStructToTarget(h, HPFS_SYSTEM_SECTORS, data, 1, ONE_UP, dir, holder))
                return Counted(r, 1, unplaced);
            // Every later entry naming the same data sector follows it.
            for (u32 k = e + 1; k < entries && k < 31; ++k)
                if (Get32(dir, 16 + k * 16 + 8) == old) Put32(dir, 16 + k * 16 + 8, Get32(data, 0));
            if (KXRESULT w = kxLogWrite(h, holder, dir, 1)) return w;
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
    HpfsAssignTopBoundary(n - 1);
    KXRESULT r = ShrinkAdjustDirband(h, n, unplaced);
    if (r == KX_OK) r = ShrinkAdjustLastBitmap(h, n, false);
    if (r == KX_OK) r = Bitmaps(h, n, unplaced);
    if (r == KX_OK) r = SpareDirblks(h, n, unplaced);
    if (r == KX_OK) r = HotFixes(h, n, unplaced);
    if (r == KX_OK) r = Superblock(h, SB_USERID, HPFS_USERID_SECTORS, n - HPFS_USERID_SECTORS, n, UP, unplaced);
    if (r == KX_OK) {
        const u32 l = HpfsListSectors(HpfsSectsOnVol());
        r = Superblock(h, SB_BITMAP_LIST, l, (n - l) & ~3u, n, UP, unplaced);
    }
    if (r == KX_OK) r = BadBlocks(h, n, unplaced);
    if (r == KX_OK) r = Root(h, n, unplaced);
    if (r == KX_OK) r = CodePages(h, n, unplaced);
    HpfsAssignTopBoundary(HpfsSectsOnVol() - 1);
    return r;
}
