// The shrink. Until the region cut off is proved empty, every step leaves a
// whole volume of the old size (each move writes its structure, the one
// parent sector and the bitmaps before the next); only then do the volume,
// its bitmaps, lists and partition entry become shorter.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "engine/ntlayer.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_resize.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs/hpfs_volume.h"
#include "hpfs_build.h"
#include "hpfs_hotfix.h"
#include "hpfs_journal.h"
#include "hpfs_resize_internal.h"
#include "hpfs_shrink_internal.h"

namespace {

constexpr u32 TEXT_CHANGING_STRUCTURES = 1007;
constexpr u32 MIN_SECTORS = 400;

struct SHRINK {
    partition_info_tag* pi = nullptr;
    u32 newSize = 0;
    u32 n = 0;  // the new ulSectsOnVol
    u32 oldN = 0;
    u32 h = KX_MAX_HANDLES;
    PROGRESS* scope = nullptr;
    BAD_SECT_LIST bad;
};

// Nothing but bad sectors and the bitmaps of dropped bands may be in use
// at or above the new end.
KXRESULT CheckDataInTruncatedRegion(SHRINK& s, u32* first) {
    const u32 newBands = HpfsBands(s.n);
    for (u32 sector = s.n; sector < s.oldN; ++sector) {
        if (SectorIsFree(sector) || s.bad.IsSectInBadList(sector)) continue;
        bool bitmap = false;
        for (u32 k = newBands; k < HpfsVars.bands && !bitmap; ++k)
            bitmap = sector >= HpfsVars.bandTable[k] && sector < HpfsVars.bandTable[k] + 4;
        if (!bitmap) {
            *first = sector;
            return HPFS_ERR_SHRINK;
        }
    }
    for (u32 k = 0; k < newBands; ++k)
        if (u64{HpfsVars.bandTable[k]} + 4 > s.n) {
            *first = HpfsVars.bandTable[k];
            return HPFS_ERR_SHRINK;
        }
    const u32 list = SuperGet(SB_BITMAP_LIST);
    if (u64{list} + HpfsListSectors(s.n) > s.n) {
        *first = list;
        return HPFS_ERR_SHRINK;
    }
    return KX_OK;
}

// The bad-sector chain without the entries at or above the new end.
KXRESULT ShrinkHpfsBadSects(SHRINK& s) {
    const u32 count = SuperGet(SB_BAD_COUNT);
    u32 keep = 0;
    for (u32 i = 0; i < s.bad.GetCount(); ++i) keep += s.bad[i] < s.n;
    if (keep == count) return KX_OK;
    u8 block[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE];
    u32 at = SuperGet(SB_BAD_LIST), written = 0, i = 0;
    for (u32 blocks = 0; blocks <= count / HPFS_BAD_PER_BLOCK; ++blocks) {
        if (KXRESULT r = HotFixedRead(s.h, at, block, 4)) return r;
        const u32 next = Get32(block, 0);
        std::memset(block + 4, 0, sizeof block - 4);
        u32 slot = 0;
        for (; i < s.bad.GetCount() && slot < HPFS_BAD_PER_BLOCK; ++i)
            if (s.bad[i] < s.n) Put32(block, 4 + 4 * slot++, s.bad[i]), ++written;
        const bool last = written == keep;
        if (last) Put32(block, 0, 0);
        if (KXRESULT r = HotFixedWrite(s.h, at, block, 4)) return r;
        if (last) {
            // The blocks after the last one needed go back.
            for (u32 b = next, steps = 0; b && steps <= count / HPFS_BAD_PER_BLOCK; ++steps) {
                if (KXRESULT r = HotFixedRead(s.h, b, block, 4)) return r;
                FreeBits(b, 4);
                b = Get32(block, 0);
            }
            break;
        }
        at = next;
        if (at == 0) return HPFS_ERR_BAD_LIST;
    }
    SuperPut(SB_BAD_COUNT, keep);
    if (KXRESULT r = UpdateBitmaps(s.h)) return r;
    return kxLogWrite(s.h, HPFS_SUPER_SECTOR, HpfsVars.super, 1);
}

// Bad sectors whose hot fix was given up join the bad-sector list, so that
// nothing is placed on them.
KXRESULT ListEmptiedBadSectors(SHRINK& s, BAD_SECT_LIST& emptied) {
    if (emptied.GetCount() == 0) return KX_OK;
    if (KXRESULT r = ReserveUpdateBadSectors(s.h, &emptied)) return r;
    return s.bad.MergeBadSects(&emptied) ? KX_ERR_NO_MEMORY : KX_OK;
}

// The commit: the volume's own size, the partition entry, the bands.
KXRESULT ShrinkHpfsFileSystem(SHRINK& s) {
    const u32 oldBands = HpfsVars.bands, newBands = HpfsBands(s.n);
    const u32 oldList = HpfsListSectors(s.oldN), newList = HpfsListSectors(s.n);
    SuperPut(SB_SECTS, s.n);
    Put32(HpfsVars.boot, HB_HUGE_SECTS, s.newSize);
    HpfsVars.super[SB_FUNC_VERSION] = HpfsFuncVersion(s.n, HpfsVars.super[SB_FUNC_VERSION]);
    if (KXRESULT r = kxLogWrite(s.h, HPFS_SUPER_SECTOR, HpfsVars.super, 1)) return r;
    if (KXRESULT r = kxLogWrite(s.h, 0, HpfsVars.boot, 1)) return r;
    // Under a journal the entry changes at its commit.
    if (!HpfsJournal())
        if (KXRESULT r = kxResizePartition(s.pi, s.newSize)) return r;
    // The dropped bands' bitmaps inside the new volume go back; the new last
    // band's bits past the new end are in use.
    for (u32 k = newBands; k < oldBands; ++k)
        if (u64{HpfsVars.bandTable[k]} + 4 <= s.n) FreeBits(HpfsVars.bandTable[k], 4);
    HpfsVars.bands = newBands;
    HpfsVars.bandTable[newBands] = 0;
    const u64 end = u64{newBands} * HPFS_BAND_SECTORS;
    if (end > s.n) AllocBits(s.n, static_cast<u32>(end - s.n));
    if (newList < oldList) FreeBits(SuperGet(SB_BITMAP_LIST) + newList, oldList - newList);
    if (KXRESULT r = UpdateBitmaps(s.h)) return r;
    return WriteBitmapList(s.h);
}

KXRESULT Shrink(SHRINK& s, u32* changed) {
    partition_info_tag* pi = s.pi;
    if (s.newSize < pi->minimumSize) return HPFS_ERR_BELOW_MINIMUM;
    if (s.n < MIN_SECTORS) return HPFS_ERR_SHRINK;
    if (KXRESULT r = kxLogOpen(pi, &s.h)) return r;
    s.oldN = HpfsSectsOnVol();
    {
        HPFS_VOLUME vol(pi);
        BAD_SECT_LIST* list = &s.bad;
        if (KXRESULT r = static_cast<KXRESULT>(vol.GetBadSectorList(&list))) return r;
    }
    HpfsAssignInit(s.oldN);
    *changed = 1;
    s.scope->DisableCancel();
    s.scope->SetRange(12, 35);
    u32 unplaced = 0;
    if (KXRESULT r = ShrinkAdjustSystemStructs(s.h, s.n, &unplaced)) return r;
    if (unplaced) {
        dprintf("ShrinkHpfs: %lu sectors of system structures unplaced, a second round\n",
                static_cast<unsigned long>(unplaced));
        if (KXRESULT r = ShrinkAdjustSystemStructs(s.h, s.n, &unplaced)) return r;
    }
    if (KXRESULT r = ShrinkAdjustLastBitmap(s.h, s.n, false)) return r;
    if (KXRESULT r = UpdateBitmaps(s.h)) return r;
    if (KXRESULT r = HpfsUpdateChksums(s.h)) return r;
    if (unplaced) {
        dprintf("ShrinkHpfs: %lu sectors of system structures find no place below %lu\n",
                static_cast<unsigned long>(unplaced), static_cast<unsigned long>(s.n));
        // What did find a place stays there: what hangs below a moved root
        // follows it.
        HpfsFixParents(pi);
        return HPFS_ERR_SHRINK;
    }

    s.scope->SetRange(37, 80);
    ClearForbiddenZones();
    AddToForbiddenZones(s.n, s.oldN - s.n);
    if ((s.n - 1) & HPFS_BAND_SECTORS) AddToForbiddenZones(s.n - 4, 4);
    gulNewSectsOnVol = s.n;
    KXRESULT r = HpfsClearRegion(pi);
    if (r) return r;
    // The data of the hot-fixed sectors moved now lies on good ones.
    BAD_SECT_LIST emptied;
    if (KXRESULT a = ReleaseHotFixesMovedOff(s.h, s.n, &emptied)) return a;

    s.scope->SetRange(80, 95);
    HpfsAssignInit(s.oldN);
    // What finds a place now (a bad-sector block; the last bitmap when its
    // spot holds a listed bad sector) must stay below the new end.
    HpfsAssignTopBoundary(s.n - 1);
    if (KXRESULT a = ListEmptiedBadSectors(s, emptied)) return a;
    if (KXRESULT a = ShrinkAdjustLastBitmap(s.h, s.n, true)) return a;
    HpfsAssignTopBoundary(s.oldN - 1);
    u32 first = 0;
    if (KXRESULT c = CheckDataInTruncatedRegion(s, &first)) {
        dprintf("ShrinkHpfs: sector %lu at or above the new end is still in use\n", static_cast<unsigned long>(first));
        ShowMoveError();
        return c;
    }
    if (KXRESULT a = ShrinkHpfsBadSects(s)) return a;
    if (KXRESULT a = ShrinkHpfsFileSystem(s)) return a;
    HpfsAssignReset(s.n);
    if (KXRESULT a = AdjustNumberOfHotfixSects(s.h)) return a;
    if (KXRESULT a = HpfsUpdateChksums(s.h)) return a;
    s.scope->SetRange(95, 100);
    u32 quarantine = 0;
    NotifyPartitionSize(pi, HpfsVars.boot, &quarantine, 0);
    return KX_OK;
}

}  // namespace

KXRESULT ShrinkHpfs(partition_info_tag* pi, u32 newSize, u32* changed) {
    if (!(pi->flags & PI_LOCKED)) return HPFS_ERR_LOCK;
    SHRINK s;
    s.pi = pi;
    s.newSize = newSize;
    s.n = newSize & ~3u;
    KXRESULT r;
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        scope.SetText(TEXT_CHANGING_STRUCTURES);
        s.scope = &scope;
        r = Shrink(s, changed);
        if (r == KX_OK) scope.Done();
    }
    ClearForbiddenZones();
    gulNewSectsOnVol = 0;
    if (s.h != KX_MAX_HANDLES) kxLogClose(s.h);
    return r;
}

// The sectors of the volume nothing refers to, by the bitmaps as read.
static std::vector<bool> FreeSectors(u32 n) {
    std::vector<bool> free(n);
    for (u32 k = 0; k < n; ++k) free[k] = CountSetBits(HpfsVars.bitmap, k, 1) != 0;
    return free;
}

KXRESULT kxResizeHpfs(partition_info_tag* pi, u32 newSize, u32 options, u32* changed) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nkxResizeHpfs ...");
    u32 ignored = 0;
    if (!changed) changed = &ignored;
    *changed = 0;
    KXRESULT r;
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        MoverTableReset();
        ClearForbiddenZones();
        scope.SetRange(0, 5);
        r = kxInitHpfsParms(pi);
        scope.SetRange(6, 100);
        const u32 n = HpfsSectsOnVol();
        // A resized hot-fix map starts without replaced sectors: with some in
        // use the size stays, refused before anything is written. Slots of
        // bad sectors a shrink cuts off are freed before the map changes.
        if (r == KX_OK && SpareGet(SP_HOTFIX_USED) != 0 &&
            HpfsHotfixCount(newSize & ~3u) != SpareGet(SP_HOTFIX_COUNT)) {
            u32 kept = 0;
            r = CountHotFixesBelow(pi, newSize & ~3u, &kept);
            if (r == KX_OK && kept) r = HPFS_ERR_HOTFIXES;
        }
        if (r == KX_OK && (newSize & ~3u) != n) {
            // Nothing is written in place before the whole change is known.
            const u32 count = pi->sectorCount;
            const u8 type = pi->type, kind = pi->fsKind;
            HPFS_JOURNAL journal;
            journal.Begin(pi, FreeSectors(n));
            r = (newSize & ~3u) < n ? ShrinkHpfs(pi, newSize, changed) : ExpandHpfs(pi, newSize, options, changed);
            pi->sectorCount = count;
            if (r == KX_OK) r = journal.Commit(newSize, type, kind);
            // A change that failed before its commit left the volume as it was.
            else if (journal.Active()) *changed = 0;
        } else if (r == KX_OK) {
            if (newSize != pi->sectorCount) {
                // The volume keeps its size; the partition (and the boot
                // sector's count of it) still follows the request.
                if (!(pi->flags & PI_LOCKED)) {
                    r = HPFS_ERR_LOCK;
                } else {
                    *changed = 1;
                    u32 h = 0;
                    r = kxLogOpen(pi, &h);
                    if (r == KX_OK) {
                        Put32(HpfsVars.boot, HB_HUGE_SECTS, newSize);
                        r = kxResizePartition(pi, newSize);
                        if (r == KX_OK) r = kxLogWrite(h, 0, HpfsVars.boot, 1);
                        kxLogClose(h);
                    }
                }
            }
        }
        if (r == KX_OK) scope.Done();
    }
    kxFreeHpfsParms();
    dprintf("\nkxResizeHpfs complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
