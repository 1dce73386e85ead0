// Bad sectors around a move: carried from the source, avoided at the target,
// marked again at the new place; the hidden-sector field after a move.
#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/progress.h"
#include "fat/fat_blocks.h"
#include "fat/fat_move.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

// Ends the searches below. They also stop past GetLastClust, because the last FAT sector can hold
// entries beyond the last cluster.
constexpr u32 NONE = 0xFFFFFFFFu;

// The cluster of a volume-relative sector, 0 before the data area or past
// the last cluster.
u32 DataCluster(const FAT_VARS* v, u32 sector) {
    u32 c = v->SectToClust(sector);
    return v->IsDataClust(c) ? c : 0;
}

}  // namespace

// Sectors in the list count from the start of the volume: with data at sector 523 and 32 sectors
// per cluster, sector 600 lies in cluster 4. An error leaves the clusters handled before it
// marked.
int FAT_VOLUME::MarkBadSectors(FAT_VARS* layout, BAD_SECT_LIST* list) {
    if (!layout || !layout->fat || !list) return KX_ERR_BAD_ARGUMENT;
    for (u32 i = 0; i < list->GetCount(); ++i) {
        u32 s = (*list)[i];
        if (s < layout->FirstDataSect()) return FAT_ERR_BAD_SECTOR_SYSTEM;
        u32 c = DataCluster(layout, s);
        if (c == 0) continue;
        u32 entry = layout->fat->GetNextCluster(c);
        // An entry already bad is accepted, since several bad sectors can fall into one cluster. A
        // mark over a used entry would cut its file's chain.
        if (entry != 0 && !FatIsBad(entry)) return FAT_ERR_DATA_IN_BAD;
        layout->fat->SetNextCluster(c, FAT_BAD, 0);
    }
    return KX_OK;
}

int FAT_VOLUME::AddBadSectors(BAD_SECT_LIST* list) { return MarkBadSectors(vars, list); }

int FAT_VOLUME::ClearBadSectors() {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    FAT_BLOCKS* fat = vars->fat;
    for (u32 c = fat->GetNextBadCluster(2); c != NONE && c <= vars->GetLastClust(); c = fat->GetNextBadCluster(c + 1))
        fat->SetNextCluster(c, 0, 0);
    return KX_OK;
}

// *list must already point to a list, which is added to. Whole clusters go in, as the FAT does not
// tell which sector was bad.
int FAT_VOLUME::GetBadSectorList(BAD_SECT_LIST** list) {
    if (!list || !*list || !vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    FAT_BLOCKS* fat = vars->fat;
    for (u32 c = fat->GetNextBadCluster(2); c != NONE && c <= vars->GetLastClust(); c = fat->GetNextBadCluster(c + 1)) {
        if (int r = (*list)->AddRange(vars->ClustToSect(c), vars->sectsPerClust)) return r;
    }
    return KX_OK;
}

int FAT_VOLUME::RetestBadSectors(BAD_SECT_LIST* list) {
    if (!list || !vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    FAT_BLOCKS* fat = vars->fat;
    u32 bad = vars->CountBadClusts();
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    u32 done = 0;
    for (u32 c = fat->GetNextBadCluster(2); c != NONE && c <= vars->GetLastClust(); c = fat->GetNextBadCluster(c + 1)) {
        // With three bad clusters the ranges are 0-33, 33-66 and 66-100. The division relies on
        // CountBadClusts being non-zero whenever the loop finds a cluster.
        scope.SetRange(done * 100 / bad, (done + 1) * 100 / bad);
        if (int r = list->TestSects(handle, vars->ClustToSect(c), vars->sectsPerClust, TEXT_CHECKING_BAD_SECTORS,
                                    0xFFFFFFFFu))
            return r;
        ++done;
    }
    scope.SetRange(0, 100);
    return scope.Done();
}

int FAT_VOLUME::BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag* target, u32* blockSize,
                          u32* blocks) {
    if (!map || !bad || !target || !blockSize || !blocks || !vars || !vars->fat || !partition) return KX_ERR_BAD_ARGUMENT;
    FAT_BLOCKS* fat = vars->fat;
    u32 spc = vars->sectsPerClust;
    // On the same disk the known bad spots may lie under the new place too, so they join the
    // caller's list as absolute sectors. On another disk they say nothing about the target.
    if (target->disk == partition->disk) {
        for (u32 c = fat->GetNextBadCluster(2); c != NONE && c <= vars->GetLastClust(); c = fat->GetNextBadCluster(c + 1)) {
            if (int r = bad->AddRange(partition->startSector + vars->ClustToSect(c), spc)) return r;
        }
    }
    for (u32 i = 0; i < bad->GetCount(); ++i) {
        u32 s = (*bad)[i];
        if (s < target->startSector || s - target->startSector >= target->sectorCount) continue;
        u32 rel = s - target->startSector;
        if (rel < vars->FirstDataSect()) return FAT_ERR_BAD_SECTOR_SYSTEM;
        // The cluster whose data would land on the bad sector.
        u32 c = DataCluster(vars, rel);
        if (c == 0 || FatIsBad(fat->GetNextCluster(c))) continue;
        // The data leaves before the mark is set: marking first would overwrite the link to the
        // next cluster. Should the data land on a sector listed later, the loop moves it again.
        if (fat->GetNextCluster(c) != 0) {
            if (int r = Vacate(c, c)) return r;
        }
        fat->SetNextCluster(c, FAT_BAD, 0);
    }
    // Built after the loop so that the map shows the clusters as vacated. The outputs are set only
    // on success.
    STATE_MAP* m = nullptr;
    if (int r = GenerateBitmap(&m, FAT_MAP_FILES)) return r;
    *map = m;
    *blockSize = 1;
    *blocks = m->GetSize();
    return KX_OK;
}

int FAT_VOLUME::EndMove(BAD_SECT_LIST* list) {
    if (!list || !vars || !vars->fat || !partition) return KX_ERR_BAD_ARGUMENT;
    // Marks from the old place mean nothing at the new one, so they go before the list, in
    // absolute sectors, sets them again. The result can be ignored: vars and the FAT were checked
    // above.
    ClearBadSectors();
    FAT_BLOCKS* fat = vars->fat;
    int problem = KX_OK;
    for (u32 i = 0; i < list->GetCount(); ++i) {
        u32 s = (*list)[i];
        if (s < partition->startSector || s - partition->startSector >= partition->sectorCount) continue;
        u32 rel = s - partition->startSector;
        if (rel < vars->FirstDataSect()) {
            dprintf("Error: bad sector in FS area\r\n");
            // The first problem is kept and the loop goes on, so the FAT is still written with the
            // other marks. A failed write outranks the problem.
            if (!problem) problem = FAT_ERR_BAD_SECTOR_SYSTEM;
            continue;
        }
        u32 c = DataCluster(vars, rel);
        if (c == 0) continue;
        u32 entry = fat->GetNextCluster(c);
        if (entry == 0) {
            fat->SetNextCluster(c, FAT_BAD, 0);
        } else if (!FatIsBad(entry)) {
            // The move has put data on a sector that cannot hold it.
            dprintf("Error: data in bad cluster\r\n");
            if (!problem) problem = FAT_ERR_DATA_IN_BAD;
        }
    }
    if (int r = WriteFat(0)) return r;
    return problem;
}

int FAT_VOLUME::UpdateHiddenSects() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    if (partition->fsKind == FS_EXTENDED) return KX_OK;
    if (int r = VOLUME_BASE::UpdateHiddenSects()) return r;
    if (!vars) return KX_OK;
    u8* boot = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &boot) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxLogRead(handle, 0, boot, 1));
    // Read back from the boot sector after the base class has run, so vars follows the disk before
    // SyncBootImages is called.
    if (r == KX_OK) vars->hiddenSects = kxGetLe32(boot + BOOT_HIDDEN_SECTORS_OFFSET);
    kxFreeMemory(&boot);
    return r == KX_OK ? SyncBootImages() : r;
}
