// A move or copy of the volume: the clusters to carry, the bad sectors of
// the target it must not be carried onto, and $Bad rebuilt where it lands.
#include "core/restartflags.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_volume.h"

namespace {

// The bad clusters of $Bad, as if the volume began at disk sector `base`,
// that lie in [start, end) listed there; all of them cleared in the bitmap:
// nothing of them is carried.
int ListBadUnder(NTFS_VOLUME* v, const NTFS_ATTRIBUTE* bad, u64 base, u64 start, u64 end, BAD_SECT_LIST* list,
                 bool* added) {
    STATE_MAP* bitmap = v->volumeBitmap;
    for (const RUN_TAG* run = bad->runs; run; run = run->next) {
        if (!ntfsRunHasClusters(run) || u64{run->lcn} + run->length > bitmap->GetSize()) continue;
        for (u32 c = run->lcn; list && c < run->lcn + run->length; ++c) {
            u64 sector = u64{c} * v->sectorsPerCluster + base;
            if (sector >= start && sector < end) {
                if (int r = list->AddRange(static_cast<u32>(sector), v->sectorsPerCluster)) return r;
                *added = true;
            }
        }
        bitmap->ClearRange(run->lcn, run->length);
        v->state |= NV_BITMAP_CHANGED;
    }
    return KX_OK;
}

}  // namespace

int NTFS_VOLUME::BeginMove(STATE_MAP** map, BAD_SECT_LIST* badList, partition_info_tag* target, u32* blockSize,
                           u32* blocks) {
    if (!(state & NV_INIT) || !volumeBitmap) return NTFS_NOT_INIT;
    if (!target) return KX_ERR_BAD_ARGUMENT;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* bad = nullptr;
    if (int r = OpenBad(&frs, &bad)) return r;
    const u64 tStart = target->startSector, tEnd = tStart + target->savedCount;
    const bool sameDisk = partition->disk == target->disk;
    bool added = false;
    // The old bad clusters that lie under the target travel in the list;
    // EndMove records only what the list holds.
    int r = ListBadUnder(this, bad, partition->startSector, tStart, tEnd, sameDisk ? badList : nullptr, &added);
    if (r == KX_OK && badList) {
        if (added) badList->SortBadSects();
        for (u32 i = 0; r == KX_OK && i < badList->GetCount(); ++i) {
            u32 s = (*badList)[i];
            if (s < tStart) continue;
            u64 c = (s - tStart) / sectorsPerCluster;
            if (c < volumeBitmap->GetSize() && volumeBitmap->IsSet(static_cast<u32>(c))) r = KX_ERR_BAD_SECTOR_IN_AREA;
        }
    }
    if (r == KX_OK) {
        *map = volumeBitmap;
        *blockSize = sectorsPerCluster;
        *blocks = static_cast<u32>(totalClusters);
        r = ReadBootBackupPos(target->savedCount);
    }
    int c = CloseFrsAndAttribute(&frs, &bad);
    return r ? r : c;
}

int NTFS_VOLUME::BadSectorsAfterMove(u32 from, BAD_SECT_LIST* list) {
    if (!(state & NV_INIT) || !volumeBitmap) return NTFS_NOT_INIT;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* bad = nullptr;
    if (int r = OpenBad(&frs, &bad)) return r;
    const u64 start = partition->startSector;
    bool added = false;
    int r = ListBadUnder(this, bad, from, start, start + partition->sectorCount, list, &added);
    if (r == KX_OK && added) list->SortBadSects();
    int c = CloseFrsAndAttribute(&frs, &bad);
    return r ? r : c;
}

// The list holds disk sectors where the volume lies now.
int NTFS_VOLUME::EndMove(BAD_SECT_LIST* list) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    BAD_SECT_LIST relative;
    int r = KX_OK;
    for (u32 i = 0; r == KX_OK && list && i < list->GetCount(); ++i) {
        u32 s = (*list)[i];
        if (s >= partition->startSector && s - partition->startSector < partition->sectorCount)
            r = relative.AddSectToList(s - partition->startSector);
    }
    if (r == KX_OK) relative.SortBadSects();
    // $BadClus is rewritten only when it changes: each rewrite of its record
    // is a window in which a power cut leaves the record torn.
    u64 had = 0;
    if (r == KX_OK) r = CountBadClusters(&had);
    if (r == KX_OK && (had || relative.GetCount())) {
        r = ClearBadSectors();
        if (r == KX_OK) r = AddBadSectors(&relative);
    }
    if (r == KX_OK && (state & NV_BITMAP_CHANGED)) r = WriteVolumeBitmap();
    kxSeeIfRebootNeededAndSetFlag(8, partition);
    return r;
}
