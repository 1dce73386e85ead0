// The switch to the new layout, made safe at every write: the rewrite is
// worked out whole in memory first (the migration's writes captured), kept
// as a journal in clusters that are free in both layouts and named by the
// recovery record on the disk's first track, and only then written in place
// while the partition carries the marker type. A cut anywhere leaves the old
// volume untouched, or a journal that the engine's start writes again.
#include <algorithm>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"
#include "fat/fat_blocks.h"
#include "fat_geometry_internal.h"

namespace {

constexpr u32 kChunk = 64;

void AddRun(std::vector<RECREC_EXTENT>* runs, u32 s, u32 n) {
    if (n == 0) return;
    if (!runs->empty() && runs->back().first + runs->back().count == s) runs->back().count += n;
    else runs->push_back({s, n});
}

// The sectors of `x` that the rewrite does not write and no cluster of the
// new FAT holds, a run at a time: a room of a million sectors costs its
// clusters, not its sectors.
void AddUnused(std::vector<RECREC_EXTENT>* out, const RECREC_EXTENT& x, const SECTOR_CAPTURE& cap, const FAT_VARS* nv) {
    const u32 first = nv->FirstDataSect(), end = first + nv->clusters * nv->sectsPerClust;
    const u32 stop = x.first + x.count;
    auto captured = cap.sectors.lower_bound(x.first);
    for (u32 s = x.first; s < stop;) {
        if (captured != cap.sectors.end() && captured->first == s) {
            ++captured;
            ++s;
            continue;
        }
        u32 upTo = stop;
        if (captured != cap.sectors.end() && captured->first < upTo) upTo = captured->first;
        if (s < first) {
            upTo = std::min(upTo, first);
        } else if (s < end) {
            const u32 c = (s - first) / nv->sectsPerClust;
            upTo = std::min(upTo, first + (c + 1) * nv->sectsPerClust);
            if (nv->fat->GetNextCluster(c + 2) != 0) {
                s = upTo;
                continue;
            }
        }
        AddRun(out, s, upTo - s);
        s = upTo;
    }
}

}  // namespace

void FatJournalRoom(FAT_VOLUME* v, const FAT_VARS* nv, std::vector<RECREC_EXTENT>* room) {
    room->clear();
    FAT_VARS* ov = v->vars;
    if (!ov || !ov->fat || ov->bytesPerSect != SECTOR_SIZE) return;
    // Past the new system area; beyond the new end is outside both layouts
    // once the partition shrinks, and free in the old one until then.
    const u32 from = nv->FirstDataSect();
    for (u32 c = 2; c <= ov->GetLastClust(); ++c) {
        if (ov->fat->GetNextCluster(c) != 0) continue;
        const u32 s = ov->ClustToSect(c);
        if (s == FAT_NO_SECTOR || s < from) continue;
        AddRun(room, s, ov->sectsPerClust);
    }
}

int FatCommitLayout(FAT_VOLUME* v, const SECTOR_CAPTURE& cap, const std::vector<RECREC_EXTENT>& room, u32 newSize,
                    bool* committed) {
    *committed = false;
    partition_info_tag* pi = v->GetPi();
    FAT_VARS* nv = v->vars;
    if (!pi || !pi->disk || !nv || !nv->fat) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = pi->disk;
    const u32 handle = v->GetHandle();

    // The room keeps what neither the rewrite writes nor the new FAT uses.
    std::vector<RECREC_EXTENT> free;
    for (const RECREC_EXTENT& x : room) AddUnused(&free, x, cap, nv);
    u8 type = 0, kind = 0;
    if (int r = v->FinalPartitionType(&type, &kind)) return r;
    RECOVERY_RECORD rec{};
    rec.kind = RECREC_FAT_LAYOUT;
    rec.tableSector = pi->tableSector;
    rec.tableIndex = pi->tableIndex;
    rec.start = rec.finalStart = pi->startSector;
    rec.count = pi->sectorCount;
    rec.finalCount = newSize;
    rec.finalType = type;
    rec.finalKind = kind;
    u32 at = 0;
    bool record = kxRecordSector(di, pi, &at) == KX_OK;
    if (record) {
        KXRESULT r = kxJournalWrite(di, pi->startSector, cap.sectors, free, &rec);
        if (r == 1) record = false;
        else if (r != KX_OK) return static_cast<int>(r);
    }
    if (!record) dprintf("ChangeGeometry: no room for the journal or its record; the rewrite is not protected\n");
    if (record)
        if (KXRESULT r = kxWriteRecord(di, at, &rec)) return static_cast<int>(r);

    // The point of no return: from here the record says how to finish.
    if (int r = v->HidePartitionType()) return r;
    *committed = true;
    if (KXRESULT r = kxLogFlush(handle)) return static_cast<int>(r);
    int failed = KX_OK;
    for (auto it = cap.sectors.begin(); it != cap.sectors.end();) {
        std::vector<u8> run;
        const u32 start = it->first;
        while (it != cap.sectors.end() && it->first == start + run.size() / SECTOR_SIZE && run.size() < kChunk * SECTOR_SIZE) {
            run.insert(run.end(), it->second.begin(), it->second.end());
            ++it;
        }
        KXRESULT r = kxLogWrite(handle, start, run.data(), static_cast<u32>(run.size() / SECTOR_SIZE));
        if (r != KX_OK) {
            dprintf("Write error in critical area\n");
            if (failed == KX_OK) failed = static_cast<int>(r);
        }
    }
    if (failed) return failed;
    if (KXRESULT r = kxLogFlush(handle)) return static_cast<int>(r);
    if (newSize != pi->sectorCount)
        if (KXRESULT r = kxResizePartition(pi, newSize)) return static_cast<int>(r);
    if (int r = v->ResetPartitionType()) return r;
    if (KXRESULT r = phyFlush(di)) return static_cast<int>(r);
    return record ? static_cast<int>(kxClearRecord(di, at)) : KX_OK;
}
