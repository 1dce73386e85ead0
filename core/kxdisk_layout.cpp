/*
 * Reads the partition tables of one disk and builds its partition records. kxReadDiskLayout
 * settles the geometry, runs the overlay checks and loads the MBR through ReadPartTable.
 * ReadEntries turns each used entry into a record, and ReadLogicalChain follows the extended link
 * from table to table. CompleteDnPi and kxAddFree then finish the layout. The overlay checks must
 * come before the first table is read, because phyRead remaps sectors by the flags they set.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpart.h"
#include "core/kxswitch.h"
#include "core/ntlayer.h"
#include "core/tablecheck.h"
#include "kxdisk_layout.h"
#include "kxdisk_usg.h"

namespace {

// A chain longer than this is not a real layout; it would only grow the
// records without bound.
constexpr std::size_t kMaxChainTables = 1024;

bool IsExtendedType(u8 t) { return t == 0x05 || t == 0x0F; }

// Caps instead of wrapping: 0x100000005 gives 0xFFFFFFFF, where a plain cast would give 5.
u32 Clamp32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v); }

void LogDiskHeader(const disk_info_tag* di) {
    InspectLogPrintf("\r\n=====================================================================\r\n");
    InspectLogPrintf("Disk %u:  %u Cylinders, %u Heads, %u Sectors/Track.\r\n", unsigned{di->diskNumber},
                     unsigned{di->cylinders}, unsigned{di->heads}, unsigned{di->sectorsPerTrack});
    if (di->flags & DI_EZDRIVE) InspectLogPrintf("EZ-Drive is installed on this drive.\r\n");
    if (di->flags & DI_DISKMGR) InspectLogPrintf("Disk Manager is installed on this drive.\r\n");
    InspectLogPrintf("========================== Partition Tables =========================\r\n");
    InspectLogPrintf("Partition        -----Begin----    ------End-----     Start       Num\r\n");
    InspectLogPrintf("Sector    # Boot  Cyl Head Sect FS  Cyl Head Sect      Sect     Sects\r\n");
    InspectLogPrintf("--------- - ---- ---- ---- ---- -- ---- ---- ---- --------- ---------\r\n");
}

// The four entries of one table. Returns the first error; *stop when the disk
// was replaced by its unreadable record; *link / *haveLink: the link to follow.
KXRESULT ReadEntries(disk_info_tag* di, InMemEPBR_tag* table, u32 tableSector, u32 ignore, const char* twoLinks,
                     bool* stop, bool* haveLink, u32* link) {
    *haveLink = false;
    *stop = false;
    for (u8 i = 0; i < 4; ++i) {
        // An empty slot may come before a used one, so it is skipped and does not end the loop.
        if (table->entries[i].type == 0) continue;
        if (KXRESULT r = InitPi(table, di->diskNumber, tableSector, i, ignore)) return r;
        // Tested after each InitPi, since the remaining entries must not be added once the disk's
        // records have been replaced.
        if (di->flags & DI_TABLES_BAD) {
            *stop = true;
            return KX_OK;
        }
        // The start sector is taken only after InitPi has handled the entry, and the chain walk
        // uses it as an absolute sector of the disk.
        if (!IsExtendedType(table->entries[i].type)) continue;
        // A second extended entry is an error unless ignore is set. With ignore the first one
        // stands: if slots 1 and 3 are both extended, the link is that of slot 1.
        if (*haveLink) {
            InspectLogPrintf(twoLinks, unsigned{KX_ERR_BAD_PART_TABLE});
            if (!ignore) return KX_ERR_BAD_PART_TABLE;
            continue;
        }
        *haveLink = true;
        *link = table->entries[i].startSector;
    }
    return KX_OK;
}

// The extended boot records, from the link of the MBR on. The walk ends on a
// link outside the disk or back to a table already read.
KXRESULT ReadLogicalChain(disk_info_tag* di, u32 link, u32 ignore) {
    // Starts with sector 0, so a link back to the MBR counts as a loop too.
    std::vector<u32> visited{0};
    for (;;) {
        // Equality is already outside, since the last sector is totalSectors - 1. As with the
        // other broken links below, the drives found so far are kept and the result is KX_OK.
        if (link >= di->totalSectors) {
            InspectLogPrintf("Warning: Logical drive chain points to sector %lu, beyond the end of the drive.\r\n",
                             static_cast<unsigned long>(link));
            return KX_OK;
        }
        for (u32 v : visited) {
            if (v == link) {
                InspectLogPrintf("Warning: Logical drive chain loops back to sector %lu; the chain ends there.\r\n",
                                 static_cast<unsigned long>(link));
                return KX_OK;
            }
        }
        // The list also holds sector 0, so the limit strikes when 1024 extended tables have been
        // read and a further link follows.
        if (visited.size() > kMaxChainTables) {
            InspectLogPrintf("Warning: Logical drive chain has more than %u tables; the rest is not read.\r\n",
                             unsigned(kMaxChainTables));
            return KX_OK;
        }
        visited.push_back(link);
        InMemEPBR_tag table{};
        KXRESULT r = ReadPartTable(di, link, &table);
        // A read fault is reported even with ignore set; any other read error then merely ends the
        // chain.
        if (r != KX_OK) return (!ignore || r == KX_ERR_READ_FAULT) ? r : KX_OK;
        if (table.signature != PT_SIGNATURE) {
            InspectLogPrintf("Warning: Logical drive chain points to sector without partition table.\r\n");
            return KX_OK;
        }
        bool stop = false, haveLink = false;
        // link goes in by value as this table's sector and is overwritten through the pointer with
        // the next one.
        r = ReadEntries(di, &table, link, ignore, "Error #%u: Partition table contains two EPBR chains.\r\n", &stop,
                        &haveLink, &link);
        if (r != KX_OK || stop || !haveLink) return r;
    }
}

}  // namespace

// Returns the first error met. *mbrUnreadable becomes true only when reading sector 0 failed,
// which lets the caller tell that failure from the others.
KXRESULT kxReadDiskLayout(disk_info_tag* di, int n, u32 ignore, bool* mbrUnreadable) {
    *mbrUnreadable = false;
    UsgGeometry usg{};
    // The override must come before the sector counts below, which are computed from these three
    // fields.
    if ((gulCmdLineFlags & CMDLINE_ARGLIST) && kxUsgOverride(giArgc, gpacArgv, n, &usg)) {
        di->cylinders = usg.cylinders;
        di->heads = usg.heads;
        di->sectorsPerTrack = usg.sectorsPerTrack;
    }
    di->diskNumber = static_cast<u16>(n);
    int bios = ntGetBiosDriveId(diFirst, di->diskNumber);
    di->biosDriveNumber = static_cast<u8>(bios);
    // Tests the int, not the stored byte: a negative result would have been cut to 8 bits there.
    if (bios < 0 || bios == 255) return KX_ERR_BIOS_ORDER;

    // Widened first, so the products cannot overflow 32 bits before Clamp32 sees them. With 255
    // heads and 63 sectors a cylinder has 16065 sectors, and cylinder 1024 starts at 16450560.
    u64 cylSize = u64{di->heads} * di->sectorsPerTrack;
    di->sectorsBelow1024 = Clamp32(cylSize * 1024);
    di->totalSectors = Clamp32(cylSize * di->cylinders);
    di->knownEnd = di->totalSectors;

    KXRESULT r = SetEZDriveInstalledFlag(di);
    // A corrupt overlay is logged under its own code but returned as KX_ERR_ENGINE_INIT; other
    // errors pass through unchanged.
    if (r == KX_ERR_EZDRIVE_CORRUPT) {
        InspectLogPrintf("\r\nEZ-Drive is installed on drive %lu, but is corrupt.\r\n", static_cast<unsigned long>(n));
        if (G_pErrorList) G_pErrorList->LogError(KX_ERR_EZDRIVE_CORRUPT, KX_SEV_CRITICAL, static_cast<u32>(n), nullptr);
        return KX_ERR_ENGINE_INIT;
    }
    if (r) return r;
    r = SetDiskManagerInstalledFlag(di);
    if (r == KX_ERR_DISKMGR_CORRUPT) {
        InspectLogPrintf("\r\nDisk Manager is installed on drive %lu, but is corrupt.\r\n",
                         static_cast<unsigned long>(n));
        if (G_pErrorList) G_pErrorList->LogError(KX_ERR_DISKMGR_CORRUPT, KX_SEV_CRITICAL, static_cast<u32>(n), nullptr);
        return KX_ERR_ENGINE_INIT;
    }
    if (r) return r;
    if (di->heads > 255) {
        if (G_pErrorList) G_pErrorList->LogError(KX_ERR_GEOMETRY, KX_SEV_CRITICAL, static_cast<u32>(n), nullptr);
        return KX_ERR_GEOMETRY;
    }

    InMemEPBR_tag mbr{};
    r = ReadPartTable(di, 0, &mbr);
    if (r != KX_OK) {
        dprintf("LibOpenDisk: Error %d reading MBR\n", static_cast<int>(r));
        *mbrUnreadable = true;
        return r;
    }
    LogDiskHeader(di);
    if (mbr.signature != PT_SIGNATURE) {
        InspectLogPrintf("Info: No partition table present on this drive.\r\n");
        // Without a signature the entries mean nothing, so the whole disk is entered as one free
        // area.
        r = InitFreePi(0, di->totalSectors, di, 0);
    } else {
        bool tablesBad = false, haveLink = false;
        u32 link = 0;
        r = ReadEntries(di, &mbr, 0, ignore, "Error #%u: Partition table contains two extended partitions.\r\n",
                        &tablesBad, &haveLink, &link);
        // Once the tables are marked bad, the link found before that is not followed, but the
        // completion steps below still run.
        if (r == KX_OK && !tablesBad && haveLink) r = ReadLogicalChain(di, link, ignore);
    }
    if (r) return r;
    if ((r = CompleteDnPi(di->diskNumber, ignore))) return r;
    return kxAddFree(di);
}

KXRESULT ReadPartTable(disk_info_tag* di, u32 sector, InMemEPBR_tag* table) {
    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    // Overwrites a signature left in the buffer by an earlier use, so old contents cannot pass for
    // a table just read.
    kxPutLe16(buf + PT_SIGNATURE_OFFSET, 0xF6F6);
    KXRESULT r = phyRead(di, sector, buf, 1);
    if (r == KX_OK) {
        table->signature = kxGetLe16(buf + PT_SIGNATURE_OFFSET);
        // Without the signature the entries keep what the caller put there, and after a read error
        // the signature does too. Both callers here pass a zeroed table.
        if (table->signature == PT_SIGNATURE) {
            table->bootManagerFlag = buf[PT_BOOTMGR_FLAG_OFFSET];
            std::memcpy(table->bootManagerName, buf + PT_BOOTMGR_NAME_OFFSET, PT_BOOTMGR_NAME_LEN);
            for (u32 i = 0; i < 4; ++i)
                kxUnpackPartEntry(buf + PT_ENTRIES_OFFSET + i * PT_ENTRY_SIZE, &table->entries[i]);
            // Only the MBR supplies the disk signature; an extended table must not replace it.
            if (sector == 0) di->diskSignature = kxGetLe32(buf + PT_DISK_SIGNATURE_OFFSET);
        }
    }
    ReleaseSectorBuf(&buf);
    return r;
}
