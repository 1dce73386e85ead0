/*
 * Adds one partition to a disk by writing table sectors and keeping the in-memory records in step.
 * kxCreatePartition checks the request against the record chain, then takes the logical path if
 * the start lies inside the extended partition and the primary path otherwise. A logical partition
 * needs a boot record of its own, linked into the chain; a primary needs a free slot in the master
 * boot record. Free space is rebuilt once, after either path.
 */
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "core/tablecheck.h"
#include "ptedit_util.h"

using namespace ptedit;

namespace {

// A blank disk gets the standard master boot record before its first entry.
KXRESULT PrepareBlankDisk(disk_info_tag* di) {
    // A primary or extended record proves the disk is not blank, so sector 0 is not even read.
    if (kxFindPart(di->firstPi, 0, 0, FIND_PRIMARY | FIND_EXTENDED | FIND_ANY_POSITION)) return KX_OK;
    SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    if (KXRESULT r = phyRead(di, 0, buf.get(), 1)) return r;
    // With the signature present the existing boot record is kept, although its table is empty.
    if (kxGetLe16(buf.get() + PT_SIGNATURE_OFFSET) == PT_SIGNATURE) return KX_OK;
    return phyWrite(di, 0, kxStandardMbr(), 1);
}

bool HasLogicalData(partition_info_tag* ext) {
    for (partition_info_tag* p = ext->next; p && kxIsLogical(p); p = p->next)
        if (!kxIsLink(p) && !kxIsFree(p)) return true;
    return false;
}

KXRESULT CreateLogical(disk_info_tag* di, partition_info_tag* ext, u8 type, u32 start, u32 count,
                       partition_info_tag** out) {
    const u32 track = di->sectorsPerTrack;
    partition_info_tag* prev = nullptr;
    for (partition_info_tag* p = ext->next; p && kxIsLogical(p); p = p->next)
        if (kxIsLink(p) && p->startSector <= start) prev = p;

    partition_info_tag* reused = nullptr;
    u32 recordSector;
    // An empty record within one track of start is used again and start stays as given: with
    // 63-sector tracks, an empty record at 4032 serves a start of 4095. Otherwise the record goes
    // at start and the data a track later: start 10080 with 10080 sectors gives data at 10143 with
    // 10017 sectors.
    if (prev && EpbrForFree(prev) && u64{prev->startSector} + track >= start) {
        reused = prev;
        prev = nullptr;
        recordSector = reused->startSector;
    } else {
        // The partition itself needs at least one sector after its record.
        if (count <= track) {
            dprintf("pi.944\n");
            return KX_ERR_PARTITIONS_OVERLAP;
        }
        recordSector = start;
        start += track;
        count -= track;
    }
    const u32 last = start + count - 1;
    const bool noLogical = !HasLogicalData(ext);

    if (KXRESULT r = UnFormat(di, start)) return r;
    partition_info_tag* next = nullptr;
    for (partition_info_tag* p = ext->next; p && kxIsLogical(p) && !next; p = p->next)
        if (kxIsLink(p) && p != reused && p->startSector >= start) next = p;
    if (KXRESULT r = WriteEpbr(di, ext->startSector, recordSector, start, last, 0, type,
                               next ? next->startSector : 0, next ? LastSector(next) : 0, 0, nullptr))
        return r;
    // The record must be on the disk before anything links to it: a cache
    // that writes the link first would leave a chain into a stale sector.
    if (KXRESULT r = phyFlush(di)) return r;

    u32 linkSector = PI_NO_TABLE_SECTOR;
    u8 linkIndex = PI_NO_TABLE_INDEX;
    if (reused) {
        // Copied before the record is freed, because the new link record inherits this entry.
        linkSector = reused->tableSector;
        linkIndex = reused->tableIndex;
        kxFreePi(&reused);
    }
    partition_info_tag* link = nullptr;
    if (KXRESULT r = CreatePi(di, 0, nullptr, 0, recordSector, last + 1 - recordSector, 0x05, PI_NO_TABLE_SECTOR,
                              PI_NO_TABLE_INDEX, &link))
        return r;
    link->tableSector = linkSector;
    link->tableIndex = linkIndex;

    KXRESULT r = KX_OK;
    if (prev) {
        // With no logical data at all, prev is written with the link alone, which WriteEpbr then
        // puts in entry 0.
        if (noLogical) {
            r = WriteEpbr(di, ext->startSector, prev->startSector, 0, 0, 0, 0, recordSector, last, 0, nullptr);
            link->tableIndex = 0;
        } else {
            r = ChangeEpbrNextPtr(prev, recordSector, last);
            // ChangeEpbrNextPtr puts the link behind the data entry if prev has one.
            link->tableIndex = EpbrLogDrive(prev) ? 1 : 0;
        }
        link->tableSector = prev->startSector;
    } else if (linkIndex != PI_NO_TABLE_INDEX) {
        // A reused record further down the chain: the entry that points to it
        // must now cover the new partition too.
        r = kxUpdatePt(link, recordSector, last + 1);
    }
    if (r) return r;
    if (next) {
        // The new record holds its data in entry 0 and the link to next in entry 1.
        next->tableSector = recordSector;
        next->tableIndex = 1;
    }
    return CreatePi(di, 0, nullptr, 0, start, count, type, recordSector, 0, out);
}

KXRESULT CreatePrimary(disk_info_tag* di, u8 type, u32 start, u32 count, u8 slot, partition_info_tag** out) {
    // Chosen first, so that a full table is refused before any sector is written.
    u8 index = FindAvailMbrSlot(di, slot);
    if (index == MBR_NO_SLOT) return KX_ERR_MBR_FULL;
    if (KXRESULT r = PrepareBlankDisk(di)) return r;
    // The first sector of an extended partition is its first extended boot
    // record: an empty one, since a wiped sector reads as a table of garbage
    // entries to other systems.
    KXRESULT wiped = IsExtendedType(type) ? WriteEpbr(di, start, start, 0, 0, 0, 0, 0, 0, 0, nullptr)
                                          : UnFormat(di, start);
    if (wiped) return wiped;
    if (KXRESULT r = ModifyPt(di, 0, index, start, start + count - 1, 0, type)) return r;
    if (KXRESULT r = CreatePi(di, 0, nullptr, 0, start, count, type, 0, index, out)) return r;
    if (!IsExtendedType(type)) return KX_OK;
    // This link record stands for the empty boot record just written. No table entry points at it,
    // and a first logical partition can take it over.
    return CreatePi(di, 0, nullptr, 0, start, di->sectorsPerTrack, 0x05, PI_NO_TABLE_SECTOR, PI_NO_TABLE_INDEX,
                    nullptr);
}

}  // namespace

KXRESULT kxCreatePartition(disk_info_tag* di, u8 type, u32 start, u32 count, u8 slot) {
    if (count == 0) return KX_ERR_NO_SECTORS;
    if (type == 0 || u64{start} + count > 0xFFFFFFFFu || start == 0) return KX_ERR_BAD_ARGUMENT;
    const u32 last = start + count - 1;
    partition_info_tag* ext = di->extendedPi;
    const bool logical = ext && start >= ext->startSector && start < kxPiEnd(ext);
    if (logical && last >= kxPiEnd(ext)) {
        dprintf("pi.900\n");
        return KX_ERR_PARTITIONS_OVERLAP;
    }
    // The logical search leaves out the extended partition, which encloses the new one by
    // definition.
    u32 mask = logical ? FIND_PRIMARY | FIND_EPBR | FIND_LOGICAL : FIND_PRIMARY | FIND_EXTENDED;
    if (kxFindPart(di->firstPi, start, last, mask)) {
        dprintf("pi.886\n");
        return KX_ERR_PARTITIONS_OVERLAP;
    }
    if (logical && IsExtendedType(type)) return KX_ERR_BAD_ARGUMENT;

    FreeSpaceScope freeSpace(di);
    partition_info_tag* created = nullptr;
    KXRESULT r = logical ? CreateLogical(di, ext, type, start, count, &created)
                         : CreatePrimary(di, type, start, count, slot, &created);
    if (r == KX_OK && created && kxIsKnownPtType(type)) created->flags |= PI_KNOWN_TYPE;
    KXRESULT rebuilt = freeSpace.Rebuild();
    // The rebuild also runs after a failed edit, whose error takes precedence.
    return r ? r : rebuilt;
}
