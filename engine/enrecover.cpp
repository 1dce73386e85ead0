// What the engine finishes at its start for changes a power cut stopped:
// the changes that keep a recovery record are finished from it; the table
// reading gave back the partitions an interrupted protected FAT update had
// hidden, whose FATs here lose the clusters nothing names.
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"
#include "core/recrecord.h"
#include "core/tablecheck.h"
#include "engine/enapi.h"
#include "fat/fat_volume.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

partition_info_tag* Named(disk_info_tag* di, const RECOVERY_RECORD& rec) {
    for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
        if (pi->tableSector == rec.tableSector && pi->tableIndex == rec.tableIndex && pi->startSector == rec.start)
            return pi;
    return nullptr;
}

// The entry gets the place and type the record gives it.
KXRESULT FinishEntry(partition_info_tag* pi, const RECOVERY_RECORD& rec) {
    if (pi->sectorCount != rec.finalCount)
        if (KXRESULT r = kxResizePartition(pi, rec.finalCount)) return r;
    if (KXRESULT r = kxChangePartType(pi, rec.finalType, rec.finalKind)) return r;
    CheckBootSect(pi);
    return phyFlush(pi->disk);
}

KXRESULT Finish(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    partition_info_tag* pi = Named(di, rec);
    // The change went as far as its final type: the record is left over.
    if (!pi || pi->type != PT_TYPE_RECOVERABLE) return kxClearRecord(di, sector);
    KXRESULT r = KX_ERR_BAD_ARGUMENT;
    if (rec.kind == RECREC_FAT_LAYOUT) {
        r = kxJournalApply(di, rec.start, rec);
        if (r == KX_OK) r = FinishEntry(pi, rec);
    }
    dprintf("\nenRecoverInterrupted: change of kind %lu at sector %lu finished (kxRet == %lu)", ul(rec.kind),
            ul(rec.start), ul(r));
    // Not finished, the partition keeps its marker type and the record.
    return r == KX_OK ? kxClearRecord(di, sector) : r;
}

// A volume a protected update left with its note: the "." and ".." entries
// of moved directories and the clusters nothing names put right, under the
// same protection, then the note cleared.
void Repair(partition_info_tag* pi) {
    pi->flags &= ~PI_RECOVERED;
    FAT_VOLUME v(pi);
    int r = v.Init();
    u32 dots = 0, freed = 0;
    v.protectFat = 1;
    if (r == KX_OK) r = v.BeginProtect();
    if (r == KX_OK) r = v.FixDotEntries(&dots);
    if (r == KX_OK) r = v.FreeUnnamedClusts(&freed);
    if (r == KX_OK) r = v.EndProtect();
    v.protectFat = 0;
    if (r == KX_OK) r = v.ClearTypeNote();
    dprintf("\nenRecoverInterrupted: %lu directory sectors and %lu clusters put right at sector %lu (kxRet == %d)",
            ul(dots), ul(freed), ul(pi->startSector), r);
}

}  // namespace

KXRESULT enRecoverInterrupted() {
    for (disk_info_tag* di = diFirst; di; di = di->next) {
        RECOVERY_RECORD rec;
        u32 sector = 0;
        for (u32 from = 1; kxNextRecord(di, from, &sector, &rec) == KX_OK; from = sector + 1) Finish(di, sector, rec);
    }
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
            if (kxFatHasTypeNote(pi)) Repair(pi);
    return KX_OK;
}
