/*
 * Builds and rewrites single partition table sectors. ModifyPt and kxUpdatePt read a sector,
 * change one entry and write it back, so the other entries survive. WriteEpbr builds a whole boot
 * record from zeroes, and ChangeEpbrNextPtr uses it to replace a link while carrying over the
 * drive beside it. Callers pass absolute sectors; the base handed to FillEntry depends on the kind
 * of entry. There is no flush here, so a caller that depends on the order of writes must flush
 * between calls.
 */
#include <cstring>

#include "core/codepage.h"
#include "core/kxdisk.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "ptedit_util.h"

using namespace ptedit;

namespace {

// Relative starts: MBR entries are absolute, links count from the extended
// start, data entries from their own table sector. The table sector is read
// rather than assumed one track before the partition, so tables whose
// extended boot records lie further ahead keep their starts.
KXRESULT EntryBase(const disk_info_tag* di, u32 tableSector, u8 type, u32 first, u32* base) {
    if (tableSector == 0) {
        *base = 0;
    } else if (IsExtendedType(type)) {
        if (!ExtendedStart(di, base)) return KX_ERR_LINK_WITHOUT_EXTENDED;
    } else {
        *base = tableSector;
    }
    // A start before its base cannot be stored as an offset. With the extended partition at 4032
    // and a record at 10080, data at 10143 is stored as 63 and a link to that record as 6048.
    return first >= *base ? KX_OK : KX_ERR_BAD_ARGUMENT;
}

}  // namespace

KXRESULT ModifyPt(disk_info_tag* di, u32 tableSector, u8 index, u32 first, u32 last, u8 bootIndicator, u8 type) {
    // A record without a table entry has nothing on disk to change, so callers need not test for
    // it.
    if (index == PI_NO_TABLE_INDEX) return KX_OK;
    if (index > 3) return KX_ERR_BAD_ARGUMENT;
    u32 base = 0;
    // Type 0 clears the entry, and the range is then ignored.
    if (type != 0) {
        if (last < first) return KX_ERR_BAD_ARGUMENT;
        if (KXRESULT r = EntryBase(di, tableSector, type, first, &base)) return r;
    }
    SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    if (KXRESULT r = phyRead(di, tableSector, buf.get(), 1)) return r;
    u8* raw = EntryAt(buf.get(), index);
    if (type == 0)
        std::memset(raw, 0, PT_ENTRY_SIZE);
    else
        FillEntry(raw, di, bootIndicator, type, first, last, base);
    return phyWrite(di, tableSector, buf.get(), 1);
}

KXRESULT WriteEpbr(disk_info_tag* di, u32 extendedStart, u32 recordSector, u32 dataFirst, u32 dataLast,
                   u8 bootIndicator, u8 type, u32 linkFirst, u32 linkLast, u8 bootManagerFlag,
                   const char* bootManagerName) {
    // A first sector of 0 means that the entry is left out; the link follows the same rule.
    if (dataFirst && (dataFirst < recordSector || dataLast < dataFirst)) return KX_ERR_BAD_ARGUMENT;
    if (linkFirst && (linkFirst < extendedStart || linkLast < linkFirst)) return KX_ERR_BAD_ARGUMENT;
    SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    u8* s = buf.get();
    std::memset(s, 0, SECTOR_SIZE);
    kxPutLe16(s + PT_SIGNATURE_OFFSET, PT_SIGNATURE);
    if (bootManagerName) {
        s[PT_BOOTMGR_FLAG_OFFSET] = bootManagerFlag;
        char name[PT_BOOTMGR_NAME_LEN];
        cpcvt(CP_KX_OEM, name, CP_KX_ANSI, bootManagerName, PT_BOOTMGR_NAME_LEN);
        bool ended = false;
        for (u32 i = 0; i < PT_BOOTMGR_NAME_LEN; ++i) {
            // The array is not initialised, so nothing after the first NUL is read and the rest of
            // the field becomes blanks.
            ended = ended || name[i] == '\0';
            s[PT_BOOTMGR_NAME_OFFSET + i] = ended ? ' ' : static_cast<u8>(name[i]);
        }
    }
    // Entries are packed: the link takes entry 1 behind data but entry 0 without it. Callers must
    // set tableIndex to match.
    u8 next = 0;
    if (dataFirst)
        FillEntry(EntryAt(s, next++), di, bootIndicator, type, dataFirst, dataLast, recordSector);
    if (linkFirst) FillEntry(EntryAt(s, next), di, 0, 0x05, linkFirst, linkLast, extendedStart);
    return phyWrite(di, recordSector, s, 1);
}

KXRESULT ChangeEpbrNextPtr(partition_info_tag* link, u32 nextFirst, u32 nextLast) {
    disk_info_tag* di = link->disk;
    u32 ext = 0;
    if (!ExtendedStart(di, &ext)) return KX_ERR_LINK_WITHOUT_EXTENDED;
    partition_info_tag* data = EpbrLogDrive(link);
    if (!data) return WriteEpbr(di, ext, link->startSector, 0, 0, 0, 0, nextFirst, nextLast, 0, nullptr);
    // The record is rebuilt from zeroes, so the drive's range, active flag, type and boot manager
    // data must all be handed in again.
    bool named = data->bootManagerFlag || data->bootManagerName[0];
    KXRESULT r = WriteEpbr(di, ext, link->startSector, data->startSector, LastSector(data),
                           (data->flags & PI_ACTIVE) ? 0x80 : 0, data->type, nextFirst, nextLast,
                           data->bootManagerFlag, named ? data->bootManagerName : nullptr);
    if (r == KX_OK) {
        data->tableSector = link->startSector;
        data->tableIndex = 0;
    }
    return r;
}

KXRESULT kxUpdatePt(partition_info_tag* pi, u32 start, u32 end) {
    if (end <= start) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = pi->disk;
    if (pi->tableIndex != PI_NO_TABLE_INDEX) {
        if (pi->tableIndex > 3) return KX_ERR_BAD_ARGUMENT;
        u32 base = 0;
        if (kxIsLogical(pi)) {
            if (kxIsLink(pi)) {
                if (!ExtendedStart(di, &base)) return KX_ERR_LINK_WITHOUT_EXTENDED;
            } else {
                base = pi->tableSector;
            }
        }
        if (start < base) return KX_ERR_BAD_ARGUMENT;
        SectorBuf buf;
        if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
        if (KXRESULT r = phyRead(di, pi->tableSector, buf.get(), 1)) return r;
        u8* raw = EntryAt(buf.get(), pi->tableIndex);
        // Boot indicator and type come from the sector, so a type on disk that differs from
        // pi->type is kept. The last sector is inclusive here, while end is not.
        FillEntry(raw, di, raw[0], raw[4], start, end - 1, base);
        if (KXRESULT r = phyWrite(di, pi->tableSector, buf.get(), 1)) return r;
    }
    // Reached only when the write, if one was needed, has worked; a failure leaves the record as
    // it was.
    pi->startSector = start;
    pi->sectorCount = end - start;
    if (u32 cyl = CylinderSize(di)) pi->toNextCylinder = cyl - start % cyl;
    return KX_OK;
}

KXRESULT UnFormat(disk_info_tag* di, u32 sector) {
    SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    std::memset(buf.get(), 0xF6, SECTOR_SIZE);
    return phyWrite(di, sector, buf.get(), 1);
}

u8 FindAvailMbrSlot(disk_info_tag* di, u8 preferred) {
    partition_info_tag* first = di->firstPi;
    // No records, or a single free one, means a blank disk: any slot below 4 is granted, and a
    // value such as 255 gives slot 0.
    if (!first || (kxIsFree(first) && !first->next)) return preferred < 4 ? preferred : 0;
    bool used[4] = {};
    // Logical records are skipped because their indexes refer to other table sectors.
    for (partition_info_tag* p = first; p; p = p->next)
        if (!kxIsLogical(p) && !kxIsFree(p) && p->tableIndex < 4) used[p->tableIndex] = true;
    if (preferred < 4 && !used[preferred]) return preferred;
    for (u8 i = 0; i < 4; ++i)
        if (!used[i]) return i;
    return MBR_NO_SLOT;
}
