// The grow. While it rewrites the structures the partition carries the
// recoverable type, a boot sector without its signature and a marker in
// its new last sector; a failure before any structure was rewritten puts
// size, type and boot sector back as they were.
#include <cstring>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "engine/ntlayer.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_resize.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_build.h"
#include "hpfs_journal.h"
#include "hpfs_resize_internal.h"

namespace {

// Grows the volume in stages that share one GROW record and the HpfsVars image. ExpandHpfs checks
// the lock, sets up progress and runs Grow, which saves the old size, type and boot sector, writes
// the marker, then changes the partition entry unless a journal is active. The bitmaps are
// enlarged in memory first, because the new bands' bitmaps are then placed through the free bits
// they hold. Hot-fix spares, bad sectors and checksums follow, and the valid boot sector, final
// type and cleared marker come last.
constexpr u32 TEXT_CHANGING_STRUCTURES = 1007;

struct GROW {
    partition_info_tag* pi = nullptr;
    u32 newSize = 0;
    u32 options = 0;
    u32* changed = nullptr;
    // KX_MAX_HANDLES means not opened yet; ExpandHpfs closes the handle only when this has
    // changed.
    u32 h = KX_MAX_HANDLES;
    u32 oldN = 0;
    u32 oldSize = 0;
    u8 oldType = 0;
    u8 oldKind = 0;
    u8 oldBoot[SECTOR_SIZE] = {};
    // Set once the resize of the entry succeeded, so RollBack also undoes it when only the type
    // change after it failed.
    bool entryChanged = false;
    // Set before the first structure write. From then on a failure must not call RollBack, since
    // the old layout may be partly overwritten.
    bool structuresTouched = false;
    BAD_SECT_LIST bad;
    PROGRESS* scope = nullptr;
};

// Reads or writes with the partition record briefly at the new size.
KXRESULT AtNewSize(GROW& g, u32 sector, void* buf, bool write) {
    const u32 count = g.pi->sectorCount;
    g.pi->sectorCount = g.newSize;
    KXRESULT r = write ? kxLogWrite(g.h, sector, buf, 1) : kxLogRead(g.h, sector, buf, 1);
    g.pi->sectorCount = count;
    return r;
}

// Must run before the type is changed, because it stores the current type and kind as the ones to
// remember. The first read only proves the sector readable, as its content is discarded; the
// read-back at the end proves that the write held.
KXRESULT WriteMarker(GROW& g) {
    u8 m[SECTOR_SIZE];
    if (KXRESULT r = AtNewSize(g, g.newSize - 1, m, false)) return r;
    std::memset(m, 0, sizeof m);
    Put32(m, 0, HPFS_MARKER_MAGIC);
    Put32(m, 4, 3);
    m[10] = g.pi->type;
    m[11] = g.pi->fsKind;
    Put32(m, 12, g.newSize - 1);
    Put32(m, 16, g.oldN);
    Put32(m, 20, g.newSize);
    // Bytes 11 to 61 of the boot sector land at 24 to 74 of the marker.
    std::memcpy(m + 24, HpfsVars.boot + 11, 51);
    if (KXRESULT r = AtNewSize(g, g.newSize - 1, m, true)) return r;
    u8 back[SECTOR_SIZE];
    if (KXRESULT r = AtNewSize(g, g.newSize - 1, back, false)) return r;
    return std::memcmp(m, back, SECTOR_SIZE) == 0 ? KX_OK : KX_ERR_BAD_ARGUMENT;
}

// The bitmap image for the new size: new bands added, the added sectors
// free, the sectors past the new end in use.
KXRESULT ExpandAdjustBitmaps(u32 oldN, u32 newN) {
    const u32 oldBands = HpfsVars.bands, bands = HpfsBands(newN);
    if (bands > oldBands) {
        const u32 oldBytes = oldBands * HPFS_BAND_BITMAP_BYTES;
        u8* bitmap = nullptr;
        u32* table = nullptr;
        u8* dirty = nullptr;
        // All three buffers are obtained before HpfsVars is touched, so running out of memory
        // leaves the old arrays in place. The last one needs no release here, since its own
        // failure is the last that can occur.
        if (kxGetMemory(bands * HPFS_BAND_BITMAP_BYTES, &bitmap) != KX_OK ||
            kxGetMemory((bands + 1) * 4, &table) != KX_OK || kxGetMemory(bands, &dirty) != KX_OK) {
            if (bitmap) kxFreeMemory(&bitmap);
            if (table) kxFreeMemory(&table);
            return KX_ERR_NO_MEMORY;
        }
        // A zero bit means in use, so the added bands start fully occupied until FreeBits opens
        // the sectors that exist.
        std::memset(bitmap, 0, bands * HPFS_BAND_BITMAP_BYTES);
        std::memcpy(bitmap, HpfsVars.bitmap, oldBytes);
        std::memset(table, 0, (bands + 1) * 4);
        std::memcpy(table, HpfsVars.bandTable, oldBands * 4);
        std::memset(dirty, 0, bands);
        kxFreeMemory(&HpfsVars.bitmap);
        kxFreeMemory(&HpfsVars.bandTable);
        kxFreeMemory(&HpfsVars.bandDirty);
        HpfsVars.bitmap = bitmap;
        HpfsVars.bandTable = table;
        HpfsVars.bandDirty = dirty;
        HpfsVars.bands = bands;
    }
    // This also opens the rest of the old last band, whose bits past the old end were held in use.
    FreeBits(oldN, newN - oldN);
    // Computed in 64 bits, because the end of the last band can exceed a u32 on a very large
    // volume.
    const u64 end = u64{bands} * HPFS_BAND_SECTORS;
    if (end > newN) AllocBits(newN, static_cast<u32>(end - newN));
    return KX_OK;
}

// The bitmaps of the new bands, and the old last band's again when its
// bitmap sat at the old end rather than at its band's end; then a new list.
KXRESULT AllocNewBitmaps(GROW& g, u32 marker) {
    const u32 n = HpfsSectsOnVol();
    // The marker is inside the volume only when newSize is a multiple of 4: 1000 puts it at 999,
    // below 1000, but 1003 puts it at 1002, above the rounded 1000.
    if (marker < n) AllocBits(marker, 1);
    const u32 oldBands = HpfsBands(g.oldN), bands = HpfsVars.bands;
    // Bands count from 0, so an even number of them ends in an odd band, whose bitmap belongs at
    // the band's end. With 2 old bands the loop starts at 1, with 3 it starts at 3.
    const bool replaceLast = (oldBands % 2) == 0;
    const u32 from = replaceLast ? oldBands - 1 : oldBands;
    const u32 oldLast = HpfsVars.bandTable[oldBands - 1];
    // True only when the old band count was odd and no band was added.
    if (from >= bands) return KX_OK;
    for (u32 k = from; k < bands; ++k) {
        HpfsVars.bandDirty[k] = 1;
        const bool odd = k & 1;
        const u64 end = u64{k} * HPFS_BAND_SECTORS + HPFS_BAND_SECTORS - 4;
        u32 flags = HA_UP_HINTED;
        if (odd && end + 4 <= n) HpfsAssignSuggest(static_cast<u32>(end), HA_HINT_BOTTOM);
        // An odd last band cut short by the volume's end has no room at its usual place, so the
        // search runs downwards from the last sector.
        if (odd && k == bands - 1 && end + 4 > n) {
            HpfsAssignSuggest(n - 1, HA_DOWN);
            flags = HA_DOWN_ALIGNED;
        }
        if (KXRESULT r = HpfsAssignSect(&HpfsVars.bandTable[k], 4, flags)) return r;
    }
    HpfsVars.bandTable[bands] = 0;
    g.structuresTouched = true;
    // Read before SuperPut replaces it, as these sectors are freed further down.
    const u32 oldList = SuperGet(SB_BITMAP_LIST), oldListSects = HpfsListSectors(g.oldN);
    HpfsAssignSuggest(20, HA_HINT_BOTTOM);
    u32 list = 0;
    if (KXRESULT r = HpfsAssignSect(&list, HpfsListSectors(n), HA_UP_HINTED)) return r;
    SuperPut(SB_BITMAP_LIST, list);
    if (KXRESULT r = UpdateBitmaps(g.h)) return r;
    if (KXRESULT r = WriteBitmapList(g.h)) return r;
    if (KXRESULT r = kxLogWrite(g.h, HPFS_SUPER_SECTOR, HpfsVars.super, 1)) return r;
    // The old list and bitmap are released only after the superblock naming the new ones is
    // written, so neither can be reused while the disk still refers to it. The final UpdateBitmaps
    // stores these frees.
    FreeBits(oldList, oldListSects);
    if (replaceLast && oldLast != HpfsVars.bandTable[oldBands - 1]) FreeBits(oldLast, 4);
    return UpdateBitmaps(g.h);
}

void RollBack(GROW& g) {
    dprintf("ExpandHpfs: failed before the structures changed; the partition is put back\n");
    if (g.entryChanged) {
        kxResizePartition(g.pi, g.oldSize);
        kxChangePartType(g.pi, g.oldType, g.oldKind);
    }
    // Results are ignored here; the caller returns the error that led to the rollback.
    kxLogWrite(g.h, 0, g.oldBoot, 1);
    u8 zero[SECTOR_SIZE] = {};
    AtNewSize(g, g.newSize - 1, zero, true);
}

KXRESULT Grow(GROW& g) {
    partition_info_tag* pi = g.pi;
    if (KXRESULT r = kxLogOpen(pi, &g.h)) return r;
    g.oldN = HpfsSectsOnVol();
    g.oldSize = pi->sectorCount;
    g.oldType = pi->type;
    g.oldKind = pi->fsKind;
    std::memcpy(g.oldBoot, HpfsVars.boot, SECTOR_SIZE);
    // The volume uses whole groups of 4 sectors, while the entry and the boot sector keep the full
    // size: 1003 gives 1000.
    const u32 newN = g.newSize & ~3u;
    if (g.options & HPFS_RESIZE_TEST_SURFACE) {
        pi->sectorCount = g.newSize;
        int r = g.bad.TestSects(g.h, g.oldN, g.newSize - g.oldN, TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu);
        pi->sectorCount = g.oldSize;
        if (r) return static_cast<KXRESULT>(r);
    }
    *g.changed = 1;
    if (KXRESULT r = WriteMarker(g)) return r;
    g.scope->DisableCancel();
    KXRESULT r = KX_OK;
    if (HpfsJournal()) {
        // The entry changes at the journal's commit; until then the writes
        // past the old end go to free space of the disk.
        pi->sectorCount = g.newSize;
    } else {
        r = kxResizePartition(pi, g.newSize);
        if (r == KX_OK) {
            g.entryChanged = true;
            r = kxChangePartType(pi, HPFS_TYPE_RECOVERABLE, HPFS_KIND_RECOVERABLE);
        }
    }
    // A copy loses the signature, so HpfsVars.boot stays complete for the write near the end.
    u8 boot[SECTOR_SIZE];
    std::memcpy(boot, HpfsVars.boot, SECTOR_SIZE);
    Put16(boot, 510, 0);
    if (r == KX_OK) r = kxLogWrite(g.h, 0, boot, 1);
    if (r == KX_OK) {
        Put32(HpfsVars.boot, HB_HUGE_SECTS, g.newSize);
        SuperPut(SB_SECTS, newN);
        HpfsVars.super[SB_FUNC_VERSION] = HpfsFuncVersion(newN, HpfsVars.super[SB_FUNC_VERSION]);
        r = ExpandAdjustBitmaps(g.oldN, newN);
    }
    // New bad sectors are taken out before anything is placed over them.
    for (u32 i = 0; r == KX_OK && i < g.bad.GetCount(); ++i)
        if (g.bad[i] < newN) AllocBits(g.bad[i], 1);
    if (r == KX_OK) {
        std::memset(HpfsVars.dirDirty, 0, sizeof HpfsVars.dirDirty);
        // Placement starts from the new size and from bitmaps that already exclude the bad
        // sectors.
        HpfsAssignInit(newN);
        r = AllocNewBitmaps(g, g.newSize - 1);
    }
    if (r != KX_OK) {
        if (!g.structuresTouched) RollBack(g);
        return r;
    }
    // From here errors return without a rollback.
    g.scope->Update(60, 0);
    if (KXRESULT a = AdjustNumberOfHotfixSects(g.h)) return a;
    if (KXRESULT a = ReserveUpdateBadSectors(g.h, &g.bad)) return a;
    if (KXRESULT a = HpfsUpdateChksums(g.h)) return a;
    // The signature returns only after the structures and checksums are written, then the type,
    // and the marker goes last.
    Put16(HpfsVars.boot, 510, 0xAA55);
    if (KXRESULT a = kxLogWrite(g.h, 0, HpfsVars.boot, 1)) return a;
    // Under a journal the type is left to its commit. Otherwise a partition that was hidden before
    // stays hidden.
    if (!HpfsJournal())
        if (KXRESULT a = kxChangePartType(pi, ApplyHidden(0x07, IsPartKnownHidden(g.oldType)), FS_HPFS)) return a;
    u8 zero[SECTOR_SIZE] = {};
    if (KXRESULT a = kxLogWrite(g.h, g.newSize - 1, zero, 1)) return a;
    // A marker inside the volume was held in use by AllocNewBitmaps and is given back now.
    if (g.newSize - 1 < newN) {
        FreeBits(g.newSize - 1, 1);
        if (KXRESULT a = UpdateBitmaps(g.h)) return a;
    }
    g.scope->SetRange(80, 100);
    u32 quarantine = 0;
    NotifyPartitionSize(pi, HpfsVars.boot, &quarantine, 0);
    return KX_OK;
}

}  // namespace

KXRESULT ExpandHpfs(partition_info_tag* pi, u32 newSize, u32 options, u32* changed) {
    if (!(pi->flags & PI_LOCKED)) return HPFS_ERR_LOCK;
    GROW g;
    g.pi = pi;
    g.newSize = newSize;
    g.options = options;
    g.changed = changed;
    KXRESULT r;
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        scope.SetText(TEXT_CHANGING_STRUCTURES);
        g.scope = &scope;
        r = Grow(g);
        if (r == KX_OK) scope.Done();
    }
    // Also reached after a failed open, when there is nothing to close.
    if (g.h != KX_MAX_HANDLES) kxLogClose(g.h);
    return r;
}
