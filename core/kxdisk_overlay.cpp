/*
 * Detects boot-time disk overlays by reading sectors through phyRead and records what it finds as
 * flags in the disk record. PhyTransfer obeys those flags by redirecting or shifting sector
 * numbers, so a read made after a flag is set may land elsewhere than one made before. Both
 * functions borrow a temporary sector buffer and give it back on every path that obtained one.
 */
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpart.h"
#include "core/ntlayer.h"

namespace {

bool HasEntryType(const u8* mbr, u8 type) {
    for (u32 i = 0; i < 4; ++i)
        if (mbr[PT_ENTRIES_OFFSET + i * PT_ENTRY_SIZE + 4] == type) return true;
    return false;
}

// The disk-manager signature offset sits in the boot code; beyond this the
// two bytes would overlap the disk signature and the table.
constexpr u16 kDiskMgrMaxOffset = 430;

constexpr u32 kEzSignatureLastOffset = 506;

}  // namespace

KXRESULT SetDiskManagerInstalledFlag(disk_info_tag* di) {
    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    KXRESULT r = KX_OK;
    if (phyRead(di, 0, buf, 1) != KX_OK) {
        dprintf("\nSetDiskManagerInstalledFlag: Error reading sector 0.\r\n");
        r = KX_ERR_BAD_PART_TABLE;
    } else {
        u16 off = kxGetLe16(buf + 2);
        // The offset comes from the disk, so it is bounded before it indexes the buffer. The order
        // of the two bytes tells the normal form from the reversed one, and only the normal form
        // can also get the shift flag.
        if (off <= kDiskMgrMaxOffset) {
            if (buf[off] == 0xAA && buf[off + 1] == 0x55) {
                di->flags |= DI_DISKMGR;
                if (HasEntryType(buf, 0x54)) di->flags |= DI_DISKMGR_SHIFT;
            } else if (buf[off] == 0x55 && buf[off + 1] == 0xAA) {
                di->flags |= DI_DISKMGR_REVERSED;
            }
        }
    }
    ReleaseSectorBuf(&buf);
    return r;
}

KXRESULT SetEZDriveInstalledFlag(disk_info_tag* di) {
    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    KXRESULT r = KX_OK;
    if (phyRead(di, 0, buf, 1) != KX_OK) {
        dprintf("\nIsEZDriveInstalled: Error reading sector 0.\r\n");
        ReleaseSectorBuf(&buf);
        return KX_ERR_BAD_PART_TABLE;
    }
    // A type 0x55 entry sets DI_EZDRIVE provisionally; the signature search in sectors 2 and 3 has
    // to confirm it.
    if (HasEntryType(buf, 0x55)) di->flags |= DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1;
    bool found = false;
    for (u32 sector = 2; sector <= 3 && !found; ++sector) {
        if (phyRead(di, sector, buf, 1) != KX_OK) {
            dprintf("\nIsEZDriveInstalled: Error reading sector %lu.\r\n", static_cast<unsigned long>(sector));
            r = KX_ERR_BAD_PART_TABLE;
            break;
        }
        // At the last offset, 506, the five compared bytes end at 510, still inside the sector.
        for (u32 off = 0; off <= kEzSignatureLastOffset; ++off) {
            if (std::memcmp(buf + off, "AERMH", 5) == 0) {
                found = true;
                di->flags |= DI_EZDRIVE;
                if (buf[90] & 1) di->flags |= DI_EZDRIVE_MBR_IN_1;
                break;
            }
        }
    }
    // Reached with KX_OK only if no read failed, since an unread sector proves nothing about the
    // signature.
    if (r == KX_OK && !found && (di->flags & DI_EZDRIVE)) {
        dprintf("\nIsEZDriveInstalled: EZDrive signature not detected, EZDrive is corrupt.");
        di->flags &= ~DI_EZDRIVE;
        r = KX_ERR_EZDRIVE_CORRUPT;
    }
    ReleaseSectorBuf(&buf);
    return r;
}
