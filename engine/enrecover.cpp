// What the engine finishes at its start for changes a power cut stopped:
// the system's NTFS logs are written again; the changes that keep a
// recovery record are finished from it; the table
// reading gave back the partitions an interrupted protected FAT update had
// hidden, whose FATs here lose the clusters nothing names.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/recjournal.h"
#include "core/recrecord.h"
#include "core/tablecheck.h"
#include "engine/bootfiles.h"
#include "engine/bootman_save.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"
#include "engine/fixupnote.h"
#include "engine/ntlayer.h"
#include "engine/lilo.h"
#include "enapi_ops.h"
#include "enmove_internal.h"
#include "core/badsect.h"
#include "fat/fat_move.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_syslog.h"
#include "ntfs/ntfs_volume.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

u32 gFinishedAtStart = 0;

partition_info_tag* Named(disk_info_tag* di, const RECOVERY_RECORD& rec) {
    for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
        if (pi->tableSector == rec.tableSector && pi->tableIndex == rec.tableIndex && pi->startSector == rec.start)
            return pi;
        // A move's entry lies at its old or its new table, from its old or
        // its new start, as far as the move got.
        const bool table = pi->tableSector == rec.tableSector || pi->tableSector == rec.moveTableSector;
        const bool start = pi->startSector == rec.moveFrom || pi->startSector == rec.moveTo;
        if (rec.kind == RECREC_MOVE && table && start && pi->type == PT_TYPE_RECOVERABLE) return pi;
    }
    return nullptr;
}

// The hidden-sector count of a moved primary's FAT boot sector (and of
// its FAT32 backup): the sectors before the volume.
KXRESULT SetHiddenSectors(disk_info_tag* di, u32 start) {
    struct {
        u8 bytes[SECTOR_SIZE];
    } buf{};
    for (u32 at : {0u, 6u}) {
        if (KXRESULT r = phyRead(di, start + at, buf.bytes, 1)) return r;
        const bool fat = buf.bytes[510] == 0x55 && buf.bytes[511] == 0xAA &&
                         (std::memcmp(buf.bytes + 54, "FAT", 3) == 0 || std::memcmp(buf.bytes + 82, "FAT32", 5) == 0);
        if (!fat) return KX_OK;
        kxPutLe32(buf.bytes + 28, start);
        if (KXRESULT r = phyWrite(di, start + at, buf.bytes, 1)) return r;
        if (std::memcmp(buf.bytes + 82, "FAT32", 5) != 0) return KX_OK;
    }
    return KX_OK;
}

// The boot sector read again where it says what the volume is: an ext2 or
// swap volume has none (read as one, it would be taken for unformatted)
// and keeps the kind the record gives it.
void ReadBootSector(partition_info_tag* pi, const RECOVERY_RECORD& rec) {
    const u8 k = rec.finalKind;
    if (k == FS_FAT || k == FS_FAT32 || k == FS_NTFS || k == FS_HPFS) CheckBootSect(pi);
}

// The label of a moved FAT volume, which its rewrite below puts into the
// boot sector again: read with the type the move ends in, as the entry
// still has the recoverable one, under which no label is read.
void ReadLabel(partition_info_tag* pi, const RECOVERY_RECORD& rec) {
    const u8 type = pi->type, kind = pi->fsKind;
    pi->type = rec.finalType;
    pi->fsKind = rec.finalKind;
    CheckBootSect(pi);
    pi->type = type;
    pi->fsKind = kind;
}

// A moved NTFS volume's boot sector as its move would have left it: the
// hidden sectors of a primary, and the copy at the partition's end, which
// lies behind the volume's clusters and so travels with none of them.
KXRESULT FinishNtfsBoot(disk_info_tag* di, u32 start, u32 count, bool primary) {
    struct {
        u8 bytes[SECTOR_SIZE];
    } buf{};
    if (KXRESULT r = phyRead(di, start, buf.bytes, 1)) return r;
    if (std::memcmp(buf.bytes + 3, "NTFS    ", 8) != 0 || buf.bytes[510] != 0x55 || buf.bytes[511] != 0xAA)
        return KX_OK;
    if (primary) {
        kxPutLe32(buf.bytes + 28, start);
        if (KXRESULT r = phyWrite(di, start, buf.bytes, 1)) return r;
    }
    u64 sectors = 0;
    for (int i = 7; i >= 0; --i) sectors = (sectors << 8) | buf.bytes[40 + i];
    if (sectors >= count) return KX_OK;
    return phyWrite(di, start + count - 1, buf.bytes, 1);
}

// A moved NTFS volume's $Bad as the move would have left it, when the cut
// came before the move's own rewrite was journalled: the old bad clusters
// its new place covers and those the test of the new place found, through
// the same journal under the record.
KXRESULT FinishNtfsBad(partition_info_tag* pi, u32 sector, const RECOVERY_RECORD& rec) {
    NTFS_VOLUME v(pi);
    if (int r = v.Init(0, 0, 0)) return static_cast<KXRESULT>(r);
    BAD_SECT_LIST list;
    if (int r = v.BadSectorsAfterMove(rec.moveFrom, &list)) return static_cast<KXRESULT>(r);
    if (KXRESULT r = enmove::ListNotedBad(rec, &list)) return r;
    enmove::MOVE_RECORD record;
    record.Adopt(pi->disk, sector, rec);
    return enmove::EndMoveThroughJournal(&record, &v, pi, &list, v.volumeBitmap, static_cast<u32>(v.totalClusters),
                                         v.sectorsPerCluster);
}

// A moved FAT volume's bad clusters as its move would have left them, when
// the cut came before the move's own rewrite was journalled: the sectors its
// FAT still marks where the volume was and those the test of the new place
// found, wherever the new place covers them, through the journal as well.
KXRESULT FinishFatBad(partition_info_tag* pi, u32 sector, const RECOVERY_RECORD& rec) {
    FAT_VOLUME v(pi);
    if (int r = v.Init()) return static_cast<KXRESULT>(r);
    BAD_SECT_LIST marked, list;
    BAD_SECT_LIST* into = &marked;
    if (int r = v.GetBadSectorList(&into)) return static_cast<KXRESULT>(r);
    for (u32 i = 0; i < marked.GetCount(); ++i)
        if (int r = list.AddSectToList(rec.moveFrom + marked[i])) return static_cast<KXRESULT>(r);
    if (KXRESULT r = enmove::ListNotedBad(rec, &list)) return r;
    STATE_MAP* map = nullptr;
    if (int r = v.GenerateBitmap(&map, FAT_MAP_FILES)) return static_cast<KXRESULT>(r);
    enmove::MOVE_RECORD record;
    record.Adopt(pi->disk, sector, rec);
    return enmove::EndMoveThroughJournal(&record, &v, pi, &list, map, map->GetSize(), 1);
}

// A move carried on: the data still at the old place, then the entry at its
// new place with its type, as the move would have left it.
KXRESULT FinishMove(disk_info_tag* di, partition_info_tag* pi, u32 sector, const RECOVERY_RECORD& rec) {
    if (KXRESULT r = enmove::CarryOn(di, sector, rec)) return r;
    const u32 to = rec.moveTo, count = rec.moveCount;
    const bool logical = kxIsLogical(pi);
    if (!logical)
        if (KXRESULT r = SetHiddenSectors(di, to)) return r;
    if (KXRESULT r = FinishNtfsBoot(di, to, count, !logical)) return r;
    KXRESULT r = KX_OK;
    if (pi->startSector != to)
        r = logical ? kxMovePartition(pi, to, count) : kxUpdatePt(pi, to, to + count);
    else if (pi->sectorCount != count)
        r = logical ? kxResizePartition(pi, count) : kxUpdatePt(pi, to, to + count);
    // Before the type: until it comes back, the record is the one to finish.
    // A volume that cannot say where its bad clusters are is still given back.
    if (r == KX_OK && rec.finalKind == FS_NTFS && !rec.journalSectors)
        if (KXRESULT b = FinishNtfsBad(pi, sector, rec)) dprintf("\nenRecoverInterrupted: $Bad %lu", ul(b));
    if (r == KX_OK && (rec.finalKind == FS_FAT || rec.finalKind == FS_FAT32) && !rec.journalSectors) {
        ReadLabel(pi, rec);
        if (KXRESULT b = FinishFatBad(pi, sector, rec)) dprintf("\nenRecoverInterrupted: bad clusters %lu", ul(b));
    }
    if (r == KX_OK) r = kxChangePartType(pi, rec.finalType, rec.finalKind);
    if (r == KX_OK && logical && di->extendedPi) r = enmove::RebuildLeadingFree(di->extendedPi, pi);
    if (r == KX_OK) {
        vRemoveFree(di);
        r = kxAddFree(di);
    }
    if (r == KX_OK) ReadBootSector(pi, rec);
    return r;
}

// The entry gets the place and type the record gives it.
KXRESULT FinishEntry(partition_info_tag* pi, const RECOVERY_RECORD& rec) {
    if (pi->sectorCount != rec.finalCount)
        if (KXRESULT r = kxResizePartition(pi, rec.finalCount)) return r;
    if (KXRESULT r = kxChangePartType(pi, rec.finalType, rec.finalKind)) return r;
    ReadBootSector(pi, rec);
    return phyFlush(pi->disk);
}

// A partition being made when the cut came goes again: the region is free
// as it was before the operation, which the batch then runs again.
KXRESULT TakeBack(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    KXRESULT r = KX_OK;
    for (partition_info_tag* pi = di->firstPi; pi && r == KX_OK;) {
        partition_info_tag* next = pi->next;
        const bool made = !kxIsFree(pi) && !kxIsLink(pi) && pi->fsKind != FS_EXTENDED &&
                          pi->startSector >= rec.start && pi->startSector - rec.start < rec.count;
        if (made) {
            r = kxDeletePartition(pi);
            dprintf("\nenRecoverInterrupted: the partition being made at sector %lu taken back (kxRet == %lu)",
                    ul(rec.start), ul(r));
            // The chain changed: walk it again.
            next = di->firstPi;
        }
        pi = next;
    }
    // The region free again, as the operation found it.
    vRemoveFree(di);
    if (r == KX_OK) r = kxAddFree(di);
    kxResetLegalOps(di);
    if (r == KX_OK) r = phyFlush(di);
    return r == KX_OK ? kxClearRecord(di, sector) : r;
}

// What names a moved partition by its start follows it: the boot manager's
// menu (a primary's entry), which changes nothing when the move had done
// it; LILO's addresses under the record's note, which tells a patch that
// the run a cut stopped had finished or kept from one it had not begun.
KXRESULT FollowMove(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
        if (pi->startSector != rec.moveTo || kxIsFree(pi) || kxIsLink(pi) || pi->type == PT_TYPE_RECOVERABLE) continue;
        KXRESULT r = kxIsLogical(pi) ? KX_OK : UpdateBootManager(pi, rec.moveFrom, rec.moveTo);
        if (r == KX_OK && rec.moveFrom != rec.moveTo) {
            fixnote::Begin(di, sector, enmove::FixUpNote(rec));
            r = UpdateLiloAddr(pi, rec.moveFrom, rec.moveTo);
            fixnote::End();
        }
        return r;
    }
    return KX_OK;
}

// A partition made whole whose boot files were being renumbered: the
// renumbering runs again under the record's note, which passes over what
// it had written.
KXRESULT Renumber(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    partition_info_tag* made = nullptr;
    for (partition_info_tag* pi = di->firstPi; pi && !made; pi = pi->next)
        if (pi->startSector == rec.start && !kxIsFree(pi) && !kxIsLink(pi) && pi->fsKind != FS_EXTENDED) made = pi;
    KXRESULT r = KX_OK;
    if (made) {
        fixnote::Begin(di, sector, rec);
        r = UpdateDLAndDNs(NOTIFY_CREATED, made);
        fixnote::End();
        if (r == KX_OK) r = kxFlushAllDisks();
        ++gFinishedAtStart;
    }
    dprintf("\nenRecoverInterrupted: the boot files of the partition made at sector %lu renumbered (kxRet == %lu)",
            ul(rec.start), ul(r));
    // A renumbering that fails by itself is reported, as after the creation.
    return kxClearRecord(di, sector);
}

KXRESULT Finish(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    if (rec.kind == RECREC_NEW) return TakeBack(di, sector, rec);
    if (rec.kind == RECREC_RENUMBER) return Renumber(di, sector, rec);
    if (rec.kind == RECREC_MENU_SAVE) return BootManFinishSave(di, sector, rec);
    if (rec.kind == RECREC_DELETE) {
        bool followed = false;
        KXRESULT r = enops::FinishDelete(di, sector, rec, &followed);
        if (followed) ++gFinishedAtStart;
        return r;
    }
    partition_info_tag* pi = Named(di, rec);
    // The change went as far as its final type: the record is left over,
    // from a move perhaps before its fix-ups.
    if (!pi || pi->type != PT_TYPE_RECOVERABLE) {
        if (rec.kind == RECREC_MOVE)
            if (KXRESULT r = FollowMove(di, sector, rec)) dprintf("\nenRecoverInterrupted: boot files %lu", ul(r));
        return kxClearRecord(di, sector);
    }
    KXRESULT r = KX_ERR_BAD_ARGUMENT;
    if (rec.kind == RECREC_FAT_LAYOUT || rec.kind == RECREC_EXT2_RESIZE) {
        r = kxJournalApply(di, rec.start, rec);
        if (r == KX_OK) r = FinishEntry(pi, rec);
    } else if (rec.kind == RECREC_MOVE) {
        r = FinishMove(di, pi, sector, rec);
        if (r == KX_OK) r = phyFlush(di);
        if (r == KX_OK)
            if (KXRESULT n = FollowMove(di, sector, rec)) dprintf("\nenRecoverInterrupted: boot files %lu", ul(n));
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

u32 enFinishedAtStart() { return gFinishedAtStart; }

KXRESULT enRecoverInterrupted() {
    gFinishedAtStart = 0;
    // A log of the system's that a cut left on an NTFS volume goes in place
    // before the engine writes there: a mount after the engine's writes
    // would otherwise put its older sectors back over them.
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
            if (pi->fsKind == FS_NTFS && pi->type != PT_TYPE_RECOVERABLE && ntfsReplaySystemLog(pi))
                dprintf("\nenRecoverInterrupted: the system's NTFS log at sector %lu written in place", ul(pi->startSector));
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
