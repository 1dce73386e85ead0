/*
 * Turns partition table entries and free areas into records on a disk's chain, which is kept
 * sorted by start sector. InitPi makes an entry's start absolute, has CreatePi build the record
 * and runs CheckPt on it. CreatePi fills in the fields, probes the file system when the type is
 * nonzero, and lets vAddPi link the record in; InitFreePi takes the same path with type 0. The
 * extended partition must be recorded before the links inside it, because their starts count from
 * it.
 */
#include <cstring>

#include "core/chs.h"
#include "core/kxdebug.h"
#include "core/kxpart.h"
#include "core/legalops.h"
#include "core/tablecheck.h"
#include "kxpart_alloc.h"

namespace {

bool IsExtendedType(u8 type) { return type == 0x05 || type == 0x0F; }

// An absolute start that does not fit 32 bits names no sector of any disk.
constexpr u32 kUnaddressable = 0xFFFFFFFFu;

}  // namespace

// Replaces the entry's relative start in the caller's table with the absolute one, so a second
// call on the same logical entry would add the offset twice.
KXRESULT InitPi(InMemEPBR_tag* table, u16 diskNumber, u32 tableSector, u8 index, u32 ignore) {
    PartEntry_tag* e = &table->entries[index & 3];
    disk_info_tag* di = GetDi(diskNumber);
    if (!di) {
        dprintf("\nInitPi: Unable to find the correct drive (DriveId = %d)", diskNumber);
        return KX_ERR_NO_DRIVE;
    }
    KXRESULT r = KX_OK;
    u32 recovered = 0;
    if (e->type == 0x3C) r = kxAttemptRecoveryEx(table, diskNumber, tableSector, index, &recovered);
    if (r == KX_OK) {
        u8 bmFlag = 0;
        const char* bmName = nullptr;
        u64 start = e->startSector;
        // Starts in the table at sector 0 are already absolute. Elsewhere a link counts from the
        // extended partition and any other entry from its own table: with the extended partition
        // at 1008, a link start of 2016 gives 3024, and in the table at 3024 a start of 63 gives
        // 3087.
        if (tableSector != 0) {
            if (IsExtendedType(e->type)) {
                if (!di->extendedPi) return KX_ERR_LINK_WITHOUT_EXTENDED;
                start += di->extendedPi->startSector;
            } else {
                start += tableSector;
                bmFlag = table->bootManagerFlag;
                bmName = table->bootManagerName;
            }
            if (start > 0xFFFFFFFFu) {
                // Keeps the chain walk from following the wrapped value.
                e->startSector = kUnaddressable;
                r = KX_ERR_BAD_PART_TABLE;
            } else {
                e->startSector = static_cast<u32>(start);
            }
        }
        partition_info_tag* pi = nullptr;
        if (r == KX_OK)
            r = CreatePi(di, bmFlag, bmName, e->bootIndicator, static_cast<u32>(start), e->sectorCount, e->type,
                         tableSector, index, &pi);
        if (r == KX_OK && recovered) pi->flags |= PI_RECOVERED;
        if (r == KX_OK) r = CheckPt(di, e, pi, ignore);
    }
    // The caller normally still sees KX_OK: BadMbr either drops an ignored error or replaces the
    // whole chain with one record that spans the disk.
    if (r != KX_OK) return BadMbr(di, r, ignore);
    return KX_OK;
}

KXRESULT CreatePi(disk_info_tag* di, u8 bootManagerFlag, const char* bootManagerName, int active, u32 start,
                  u32 count, u8 type, u32 tableSector, u8 index, partition_info_tag** out) {
    if (out) *out = nullptr;
    KXRESULT r;
    partition_info_tag* pi = kxAllocPi(&r);
    if (!pi) return r;

    u64 end = u64{start} + count;
    pi->disk = di;
    if (active) pi->flags |= PI_ACTIVE;
    if (tableSector != 0) pi->flags |= PI_LOGICAL;
    if (end > di->sectorsBelow1024) pi->flags |= PI_BEYOND_1024;

    pi->startSector = start;
    pi->sectorCount = count;
    pi->usedSectors = count;
    pi->room = count;
    pi->fileEstimate = 1;
    pi->cylinderSize = u32{di->heads} * di->sectorsPerTrack;
    // A start on a cylinder boundary gives a whole cylinder, not 0: with 1008 sectors per
    // cylinder, start 2016 gives 1008 and start 1071 gives 945.
    pi->toNextCylinder = pi->cylinderSize ? pi->cylinderSize - start % pi->cylinderSize : 0;
    pi->tableSector = tableSector;
    pi->tableIndex = index;
    pi->type = type;
    pi->fsKind = FS_UNKNOWN;
    pi->driveLetter = '*';

    if (bootManagerName) {
        // The source is a fixed-length field and needs no terminator, so one is added before the
        // blanks are stripped.
        std::memcpy(pi->bootManagerName, bootManagerName, PT_BOOTMGR_NAME_LEN);
        pi->bootManagerName[PT_BOOTMGR_NAME_LEN] = '\0';
        StripTrailingSpaces(pi->bootManagerName);
    }
    pi->bootManagerFlag = bootManagerFlag;
    pi->bytesPerSector = SECTOR_SIZE;
    pi->sectorMultiplier = 1;
    pi->flags |= PI_VALID;

    if (type != 0) {
        if (end > di->knownEnd) {
            u64 last = end ? end - 1 : 0;
            u32 lba = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(last);
            TryToExpandDrive(di, Sect2Cyl(di->heads, di->sectorsPerTrack, lba));
        }
        r = SetFSType(pi);
        if (r != KX_OK) {
            // SetFSType may already have stored this record as the extended one, and the pointer
            // would dangle after the release.
            if (di->extendedPi == pi) di->extendedPi = nullptr;
            kxReleasePi(pi);
            return r;
        }
        kxLegalOps(pi);
    }
    vAddPi(di, pi);
    if (out) *out = pi;
    return KX_OK;
}

KXRESULT InitFreePi(u32 start, u32 count, disk_info_tag* di, u32 logical) {
    partition_info_tag* pi = nullptr;
    // A nonzero logical only makes CreatePi set PI_LOGICAL; the table sector stored from it is
    // replaced below.
    KXRESULT r = CreatePi(di, 0, nullptr, 0, start, count, 0, logical, PI_NO_TABLE_INDEX, &pi);
    if (r != KX_OK) return r;
    pi->fsKind = FS_FREE;
    pi->usedSectors = 0;
    pi->freeSectors = count;
    pi->tableSector = PI_NO_TABLE_SECTOR;
    kxLegalOps(pi);
    return KX_OK;
}

void vAddPi(disk_info_tag* di, partition_info_tag* pi) {
    bool extendedType = IsExtendedType(pi->type);
    bool mbrExtended = extendedType && !kxIsLogical(pi);
    bool link = extendedType && kxIsLogical(pi);
    // Among equal starts the extended record of the MBR comes first, then links, then the rest, so
    // a walk meets the container before its contents.
    partition_info_tag** at = &di->firstPi;
    while (*at) {
        partition_info_tag* cur = *at;
        if (cur->startSector > pi->startSector) break;
        if (cur->startSector == pi->startSector) {
            if (mbrExtended) break;
            bool curIsMbrExtended = IsExtendedType(cur->type) && !kxIsLogical(cur);
            if (link && !curIsMbrExtended) break;
        }
        at = &cur->next;
    }
    // A second extended entry (tolerated with "IPE") must not take over the
    // chain that the first one heads.
    if (mbrExtended && !di->extendedPi) di->extendedPi = pi;
    pi->next = *at;
    *at = pi;
}
