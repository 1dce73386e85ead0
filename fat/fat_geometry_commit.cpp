// The switch to the new layout, made safe at every write: the rewrite is
// worked out whole in memory first (the migration's writes captured), kept
// as a journal in clusters that are free in both layouts and named by the
// recovery record on the disk's first track, and only then written in place
// while the partition carries the marker type. A cut anywhere leaves the old
// volume untouched, or a journal that the engine's start writes again.
#include <algorithm>
#include <memory>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"
#include "fat/fat_blocks.h"
#include "fat_geometry_internal.h"

void FatJournalRoom(FAT_VOLUME* v, const FAT_VARS* nv, std::vector<RECREC_EXTENT>* room) {
    room->clear();
    FAT_VARS* ov = v->vars;
    if (!ov || !ov->fat || ov->bytesPerSect != SECTOR_SIZE) return;
    // Past the new system area; beyond the new end is outside both layouts
    // once the partition shrinks, and free in the old one until then.
    // The free clusters come from the FAT's map of entries in use, a run of
    // them at a time: a look-up of every entry costs more than the room.
    const u32 from = nv->FirstDataSect(), last = ov->GetLastClust();
    const STATE_MAP* used = ov->fat->usedMap;
    const u64 end = std::min<u64>(u64{last} + 1, std::min(ov->fat->entryCount, used->GetSize()));
    for (u64 c = used->GetNextClear(2); c < end;) {
        const u32 next = used->GetNextSet(static_cast<u32>(c));
        const u64 runEnd = std::min<u64>(next == STATE_MAP_NONE ? end : next, end);
        for (; c < runEnd; ++c) {
            const u32 s = ov->ClustToSect(static_cast<u32>(c));
            if (s == FAT_NO_SECTOR || s < from) continue;
            kxAddRoomRun(room, s, static_cast<u32>((runEnd - c) * ov->sectsPerClust));
            break;
        }
        if (runEnd >= end) break;
        c = used->GetNextClear(static_cast<u32>(runEnd));
    }
}

std::function<bool(u32)> FatOldFreeSectors(FAT_VOLUME* v) {
    FAT_VARS* ov = v->vars;
    if (!ov || !ov->fat || ov->sectsPerClust == 0) return {};
    const u32 first = ov->FirstDataSect(), spc = ov->sectsPerClust, last = ov->GetLastClust();
    auto used = std::make_shared<std::vector<bool>>(u64{last} + 1, false);
    FAT_BLOCKS* fat = ov->fat;
    for (u32 c = fat->GetNextUsedCluster(2); c != 0xFFFFFFFFu && c <= last; c = fat->GetNextUsedCluster(c + 1))
        (*used)[c] = true;
    return [used, first, spc, last](u32 s) {
        if (s < first) return false;
        const u64 c = u64{s - first} / spc + 2;
        return c <= last && !(*used)[c];
    };
}

int FatCommitLayout(FAT_VOLUME* v, const SECTOR_CAPTURE& cap, const std::vector<RECREC_EXTENT>& room, u32 newSize,
                    bool* committed) {
    *committed = false;
    partition_info_tag* pi = v->GetPi();
    FAT_VARS* nv = v->vars;
    if (!pi || !pi->disk || !nv || !nv->fat) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = pi->disk;
    const u32 handle = v->GetHandle();

    // The room keeps what neither the rewrite writes nor the new FAT uses,
    // a cluster of the new layout at a time.
    const u32 first = nv->FirstDataSect(), end = first + nv->clusters * nv->sectsPerClust;
    const std::vector<RECREC_EXTENT> free = kxJournalRoom(room, cap, [&](u32 s, u32* upTo) {
        if (s < first) {
            *upTo = std::min(*upTo, first);
            return true;
        }
        if (s >= end) return true;
        const u32 c = (s - first) / nv->sectsPerClust;
        if (nv->fat->GetNextCluster(c + 2) != 0) {
            *upTo = std::min(*upTo, first + (c + 1) * nv->sectsPerClust);
            return false;
        }
        // The clusters free after it in one run, from the FAT's map of
        // entries in use.
        const u32 used = nv->fat->usedMap->GetNextSet(c + 2);
        const u64 whole = first + u64{c + 1} * nv->sectsPerClust;
        const u64 freeEnd = used == STATE_MAP_NONE ? end : std::min<u64>(end, first + u64{used - 2} * nv->sectsPerClust);
        *upTo = static_cast<u32>(std::min<u64>(*upTo, std::max(whole, freeEnd)));
        return true;
    });
    u8 type = 0, kind = 0;
    if (int r = v->FinalPartitionType(&type, &kind)) return r;
    u32 at = 0;
    const KXRESULT journalled = kxJournalAndRecord(pi, RECREC_FAT_LAYOUT, cap.sectors, free, newSize, type, kind, &at);
    if (journalled != KX_OK && journalled != 1) return static_cast<int>(journalled);
    const bool record = journalled == KX_OK;
    if (!record) dprintf("ChangeGeometry: no room for the journal or its record; the rewrite is not protected\n");

    // The point of no return: from here the record says how to finish.
    if (int r = v->HidePartitionType()) return r;
    *committed = true;
    if (KXRESULT r = kxLogFlush(handle)) return static_cast<int>(r);
    if (KXRESULT r = kxJournalWriteInPlace(handle, cap.sectors)) return static_cast<int>(r);
    if (KXRESULT r = kxLogFlush(handle)) return static_cast<int>(r);
    if (newSize != pi->sectorCount)
        if (KXRESULT r = kxResizePartition(pi, newSize)) return static_cast<int>(r);
    if (int r = v->ResetPartitionType()) return r;
    if (KXRESULT r = phyFlush(di)) return static_cast<int>(r);
    // The entry has its final type on the disk: a record the cut leaves is
    // cleared at the start, and every later marking of the type comes after
    // a flush, which takes the clearing with it.
    return record ? static_cast<int>(kxClearRecord(di, at, false)) : KX_OK;
}
