// FAT_VOLUME::ChangeGeometry: another size, cluster size, FAT type or root
// capacity for a volume in place. The new cluster grid is laid over the old
// one; only clusters in the way move, then the metadata is rewritten.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/limits.h"
#include "core/progress.h"
#include "fat/fat_blocks.h"
#include "fat/fat_bootcode.h"
#include "fat/fat_dir.h"
#include "fat/fat_engine_calls.h"
#include "fat/fat_move_map.h"
#include "fat_geometry_internal.h"

namespace {

// The old cluster holding a volume sector; 2 for one before the data area.
u32 OldClustAt(const FAT_VARS* v, u64 sector) {
    if (sector > 0xFFFFFFFFu) sector = 0xFFFFFFFFu;
    const u32 c = v->SectToClust(static_cast<u32>(sector));
    return c < 2 ? 2 : c;
}

// What one run keeps and must give back, whichever way it ends.
struct RUN {
    RUN(FAT_VOLUME* vol, partition_info_tag* p) : v(vol), pi(p) {}
    FAT_VOLUME* v;
    partition_info_tag* pi;
    u32 oldSize = 0;
    u8 oldType = 0, oldKind = 0;
    std::unique_ptr<PROGRESS> main;
    std::unique_ptr<FAT_VARS> nv;
    std::unique_ptr<BAD_SECT_LIST> bad;
    u8 bootImage[SECTOR_SIZE] = {};
    bool lockedHere = false;
    bool migrating = false;    // the disk no longer holds the old layout alone
    bool migrated = false;
    bool eaCopy = false;
    u32 quarantine = 0;
};

// A run stopped while the old layout still holds: the partition's own type
// and size.
void GiveBack(RUN& run) {
    FAT_VOLUME* v = run.v;
    if (run.pi->sectorCount != run.oldSize) kxResizePartition(run.pi, run.oldSize);
    // The protected FAT writes of the moves may have set the type the layout
    // calls for in place of the one the partition had.
    if ((v->typeHidden || run.pi->type != run.oldType) && kxChangePartType(run.pi, run.oldType, run.oldKind) == KX_OK)
        v->typeHidden = 0;
}

}  // namespace

int FAT_VOLUME::ChangeGeometry(FAT_LIMITS* limits, int testBadSectors) {
    dprintf("\nFAT_VOLUME::ChangeGeometry ...");
    auto done = [](int r) {
        dprintf("\nFAT_VOLUME::ChangeGeometry complete (kxRet == %lu)", static_cast<unsigned long>(r));
        return r;
    };
    if (!limits || !vars || !vars->fat || !partition || vars->bytesPerSect == 0) return done(KX_ERR_BAD_ARGUMENT);
    RUN run(this, partition);
    run.oldSize = partition->sectorCount;
    run.oldType = partition->type;
    run.oldKind = partition->fsKind;
    protectFat = 0;

    // A run that failed after its point of no return stays hidden: the
    // recovery record finishes it at the next start.
    auto exit = [&](int r) {
        if (!run.migrating && (r != KX_OK || !run.migrated)) GiveBack(run);
        if (run.lockedHere) Unlock(run.quarantine);
        if (r == KX_OK && !run.eaCopy) FileDelete(FAT_EA_TEMP_NAME, 0);
        if (vars) {
            delete vars->moveMap;
            vars->moveMap = nullptr;
        }
        protectFat = 0;
        noteFlushLater = 0;
        return done(r);
    };

    // The new layout.
    const u32 spcOld = vars->sectsPerClust, spcNew = limits->GetClustSize() / vars->bytesPerSect;
    const u32 newSize = limits->GetSize();
    const bool oldFat32 = vars->fatType == FAT_TYPE_32, newFat32 = limits->GetFatType() == FAT_LIMITS_FAT32;
    const bool toFat32 = newFat32 && !oldFat32, fromFat32 = oldFat32 && !newFat32;
    if (spcNew == 0 || spcNew > 128 || (spcNew & (spcNew - 1)) != 0 ||
        u64{spcNew} * vars->bytesPerSect != limits->GetClustSize())
        return exit(KX_ERR_BAD_ARGUMENT);
    run.main.reset(new PROGRESS(PROGRESS_CANCEL_ALLOWED));
    if (!run.main) return exit(KX_ERR_NO_MEMORY);
    const u32 a = spcNew > spcOld ? FindOptimumAlignment(spcNew) : 0;
    run.nv.reset(new FAT_VARS);
    if (!run.nv) return exit(KX_ERR_NO_MEMORY);
    u32 reserved = 1, rootEntries = 0;
    if (toFat32) {
        reserved = std::max<u32>(32, vars->reservedSects);
    } else {
        u32 used = 0;
        if (int r = CountRootEntries(&used)) return exit(r);
        rootEntries = std::max(used, limits->GetRootCapacity());
    }
    const u32 oldFirstData = vars->FirstDataSect();
    FAT_VARS* nv = run.nv.get();
    if (int r = static_cast<int>(nv->CalculateVars(reserved, vars->bytesPerSect, newSize, spcNew,
                                                    oldFirstData + a * spcOld, vars->numFats, rootEntries, newFat32)))
        return exit(r);
    if (!newFat32 && nv->rootEntries < rootEntries) {
        dprintf("Static root is too small\n");
        return exit(FAT_ERR_ROOT_FULL);
    }
    nv->hiddenSects = vars->hiddenSects;
    nv->serialNumber = vars->serialNumber;
    if (oldFat32) {
        nv->extFlags = vars->extFlags;
        nv->fsInfoSect = vars->fsInfoSect;
        nv->backupBootSect = vars->backupBootSect;
    }
    const u32 newFirstData = nv->FirstDataSect();

    // No bad cluster where the new system area will be.
    if (newFirstData > oldFirstData) {
        const u32 upTo = std::min(OldClustAt(vars, newFirstData), vars->GetLastClust());
        if (vars->CountBadClusts(2, upTo) != 0) return exit(FAT_ERR_BAD_SECTOR_SYSTEM);
    }

    if (int r = FatCheckNamedClusters(this)) return exit(r);

    // The lock, the boot sector kept for the way back.
    if (!(partition->flags & PI_LOCKED)) {
        if (int r = Lock()) return exit(r);
        run.lockedHere = true;
    }
    FatWriteBootCode(run.bootImage, FAT_TYPE_16);
    run.bootImage[510] = 0x55, run.bootImage[511] = 0xAA;
    const u32 bps = vars->bytesPerSect;
    if (!kxIsLogical(partition) && fromFat32) {
        std::vector<u8> sector(bps);
        FAT_FILE* f = nullptr;
        {
            int r = OpenFile(FAT_OLD_BOOT_FILE, &f, 0);
            if (r != KX_OK && r != FAT_ERR_NOT_FOUND) {
                dprintf("Unable to create or open backup boot sector file\n");
                return exit(r);
            }
            if (r == KX_OK) {
                const u32 size = f->entry.GetSize();
                r = size == bps ? Read(f, sector.data(), bps) : FAT_ERR_NOT_FOUND;
                delete f;
                if (r != KX_OK && r != FAT_ERR_NOT_FOUND) return exit(r);
                // Only a whole boot sector with a jump over a FAT16 parameter
                // block replaces the built-in one.
                if (r == KX_OK && FatBootCodeFits(sector.data(), FAT_TYPE_16)) std::memcpy(run.bootImage, sector.data(), SECTOR_SIZE);
            }
        }
    }

    // The EA file re-based for the new cluster size, on a copy.
    if (spcNew != spcOld && !newFat32) {
        run.main->SetRange(0, 2);
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        scope.SetText(TEXT_ADJUSTING_EAS);
        int r = FileCopy(FAT_EA_FILE_NAME, FAT_EA_TEMP_NAME, 0);
        if (r == FAT_ERR_EXISTS) {
            FileDelete(FAT_EA_TEMP_NAME, 0);
            r = FileCopy(FAT_EA_FILE_NAME, FAT_EA_TEMP_NAME, 0);
        }
        if (r == KX_OK) {
            run.eaCopy = true;
            r = scope.Update(95, 0);
            if (r == KX_OK) r = ChangeEAClustBasis(FAT_EA_TEMP_NAME, spcNew);
        } else if (r == FAT_ERR_NOT_FOUND) {
            r = KX_OK;
        }
        if (r == KX_OK) r = scope.Done();
        if (r != KX_OK) return exit(r);
        run.main->SetRange(3, 60);
    } else {
        run.main->SetRange(0, 60);
    }

    // The move plan and its execution.
    delete vars->moveMap;
    vars->moveMap = new (std::nothrow) MOVE_MAP(vars->clusters + 2);
    if (!vars->moveMap || !vars->moveMap->Valid()) return exit(KX_ERR_NO_MEMORY);
    const u64 d = u64{newFirstData} + u64{a} * spcOld;
    const u32 oldLast = vars->GetLastClust();
    // The last old cluster lying wholly inside the new data area.
    const u64 newEnd = u64{newFirstData} + u64{nv->clusters} * spcNew;
    const u32 lastAllowed = newEnd <= oldFirstData + spcOld ? 1
                            : static_cast<u32>(std::min<u64>((newEnd - oldFirstData) / spcOld + 1, 0xFFFFFFFFu));
    // The commit's record is flushed before anything names what the moves
    // leave; that flush takes the note's clearing with it.
    noteFlushLater = 1;
    {
        PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
        if (spcNew > spcOld) {
            scope.SetText(TEXT_ALIGNING_DATA);
            scope.SetRange(0, 10);
            if (int r = GenerateAlignmentMap(spcNew, a, OldClustAt(vars, d), lastAllowed)) return exit(r);
            scope.SetRange(10, 100);
            protectFat = 1;
            int r = ExecuteMap();
            protectFat = 0;
            if (r != KX_OK) return exit(r);
            if (!IsDataAligned(spcNew, static_cast<u16>(a), OldClustAt(vars, std::max<u64>(oldFirstData, d)), lastAllowed)) {
                dprintf("Cluster alignment was not successful\n");
                return exit(FAT_ERR_NOT_ALIGNED);
            }
        } else {
            scope.SetText(TEXT_CLEARING_TRUNCATED);
            const u32 holdD = d > oldFirstData ? OldClustAt(vars, d) : 1;
            if (holdD >= 2) vars->ReserveClusts(2, holdD);
            if (lastAllowed < oldLast)
                if (int r = VacateMap(std::max<u32>(lastAllowed + 1, 2), oldLast)) return exit(r);
            if (holdD >= 2)
                if (int r = VacateMap(2, std::min(holdD, oldLast))) return exit(r);
            vars->AllowClusts(2, oldLast);
            protectFat = 1;
            int r = ExecuteMap();
            protectFat = 0;
            if (r != KX_OK) return exit(r);
        }
        delete vars->moveMap;
        vars->moveMap = nullptr;
        if (int r = scope.Done()) return exit(r);
    }
    noteFlushLater = 0;
    if (int r = FatCheckNewLayout(this, nv)) return exit(r);
    run.bad.reset(new BAD_SECT_LIST);
    if (!run.bad) return exit(KX_ERR_NO_MEMORY);

    // The sectors a grow adds are read through the handle at the new size
    // while the entry keeps the old one: the entry grows in the commit,
    // under the recovery record, so a cut before it leaves the old entry
    // over the old volume, not a grown entry that the next start would take
    // for a finished grow.
    if (newSize > partition->sectorCount && testBadSectors == 1 && newSize > vars->totalSects) {
        if (partition->room != 0 && partition->room < newSize) return exit(static_cast<int>(KX_ERR_RESIZE_TOO_LARGE));
        run.main->SetRange(61, 81);
        const u32 kept = partition->sectorCount;
        partition->sectorCount = newSize;
        const int tested = run.bad->TestSects(handle, vars->totalSects, newSize - vars->totalSects,
                                              TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu);
        partition->sectorCount = kept;
        if (tested) return exit(tested);
        for (u32 i = 0; i < run.bad->GetCount(); ++i)
            if ((*run.bad)[i] < newFirstData) return exit(FAT_ERR_BAD_SECTOR_SYSTEM);
        run.main->SetRange(81, 100);
    } else {
        run.main->SetRange(61, 100);
    }

    // The markers the protected writes left.
    if (vars->fat->GetNextCluster(0) < 8) {
        vars->fat->SetNextCluster(0, FAT_MEDIA_ENTRY, 0);
        vars->fat->SetNextCluster(1, FAT_EOC, 0);
        if (int r = UpdateFat()) return exit(r);
    }
    dprintf("Changing the cluster size from %d to %d sectors per cluster\n", static_cast<int>(spcOld),
            static_cast<int>(spcNew));

    // The commit: the rewrite worked out whole, then written safely.
    if (int r = run.main->DisableCancel()) return exit(r);
    std::vector<RECREC_EXTENT> room;
    FatJournalRoom(this, nv, &room);
    // What the conversion adds (the old boot sector's file, the root's
    // chain) lands where the new layout has data.
    const u32 hold = d > oldFirstData ? OldClustAt(vars, d) : 1;
    auto rewrite = [&]() -> int {
        // The journal protects the rewrite: no marker protocol under it.
        protectFat = 0;
        if (toFat32) {
            if (hold >= 2) vars->ReserveClusts(2, hold);
            int r = KX_OK;
            if (!kxIsLogical(partition)) {
                FileCreate(FAT_OLD_BOOT_FILE, FAT_OLD_BOOT_ATTR);
                FAT_FILE* f = nullptr;
                r = OpenFile(FAT_OLD_BOOT_FILE, &f, 0);
                if (r != KX_OK) dprintf("Unable to create or open backup boot sector file\n");
                std::vector<u8> sector(bps);
                if (r == KX_OK) r = static_cast<int>(kxFatRead(handle, 0, sector.data(), 1));
                if (r == KX_OK) r = Write(f, sector.data(), bps);
                delete f;
                if (r == KX_OK) r = WriteFat(0);
            }
            u32 first = 0;
            if (r == KX_OK) r = CreateDynamicRoot(&first);
            if (hold >= 2) vars->AllowClusts(2, hold);
            if (r != KX_OK) return r;
            vars->rootClust = first;
        }
        if (int r = FatMigrateGeometry(this, run.nv.release(), run.bad.get(), run.bootImage)) return r;
        if (run.eaCopy) {
            int r = ReclaimUnusedEAClusts(FAT_EA_TEMP_NAME);
            if (r == KX_OK) r = FileDelete(FAT_EA_FILE_NAME, 0);
            if (r == KX_OK) r = FileRename(FAT_EA_TEMP_NAME, FAT_EA_FILE_NAME, 0);
            if (r != KX_OK) return r;
        }
        return SyncBootImages();
    };
    SECTOR_CAPTURE capture;
    // What lands in clusters the old layout holds free needs no journal.
    capture.direct = FatOldFreeSectors(this);
    kxLogCapture(handle, &capture);
    capturing = 1;
    const int rewritten = rewrite();
    capturing = 0;
    kxLogCapture(handle, nullptr);
    if (rewritten != KX_OK) {
        // Only free clusters of the old volume were written: it is read
        // again as it is.
        Init();
        return exit(rewritten);
    }
    bool committed = false;
    const int written = FatCommitLayout(this, capture, room, newSize, &committed);
    run.migrating = committed;
    run.migrated = committed;
    if (written != KX_OK) return exit(written);
    if (int r = static_cast<int>(FatNotifyPartitionInfo(9, partition, &run.quarantine, partition->startSector,
                                                         partition->startSector)))
        return exit(r);
    if (run.lockedHere) {
        run.lockedHere = false;
        if (int r = Unlock(run.quarantine)) return exit(r);
    }
    const u64 usedSects = u64{vars->CountUsedClusts()} * vars->sectsPerClust;
    const u64 free = u64{vars->totalSects} > usedSects + vars->FirstDataSect()
                         ? vars->totalSects - usedSects - vars->FirstDataSect() : 0;
    partition->freeSectors = static_cast<u32>(free);
    partition->usedSectors = partition->sectorCount > free ? static_cast<u32>(partition->sectorCount - free) : 0;
    partition->minimumSize = static_cast<u32>(std::min<u64>(usedSects + vars->FirstDataSect(), 0xFFFFFFFFu));
    return exit(run.main->Done());
}
