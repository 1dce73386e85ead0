#include <cstring>

#include "core/codepage.h"
#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpart.h"
#include "core/tablecheck.h"

namespace {

bool IsFatType(u8 t) {
    switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x11: case 0x12: case 0x14: case 0x16: case 0x1E: case 0xDE:
        return true;
    default: return false;
    }
}

bool IsFat32Type(u8 t) { return t == 0x0B || t == 0x0C || t == 0x1B || t == 0x1C; }

// Reads one sector of the partition, refusing addresses past 32 bits.
KXRESULT ReadPiSector(partition_info_tag* pi, u32 offset, u8* buf) {
    u64 sector = u64{pi->startSector} + offset;
    if (sector > 0xFFFFFFFFu) return KX_ERR_SECTOR_NOT_FOUND;
    return phyRead(pi->disk, static_cast<u32>(sector), buf, 1);
}

}  // namespace

KXRESULT SetFSType(partition_info_tag* pi) {
    if (pi->fsKind == FS_FREE) return KX_OK;
    u8 t = pi->type;
    if (IsFatType(t)) {
        pi->fsKind = FS_FAT;
        return CheckBootSect(pi);
    }
    if (IsFat32Type(t)) {
        pi->fsKind = FS_FAT32;
        return CheckBootSect(pi);
    }
    switch (t) {
    case 0x07: case 0x17: pi->fsKind = FS_HPFS; return CheckBootSect(pi);
    case 0x02: case 0x03: case 0xFF: pi->fsKind = FS_XENIX; return KX_OK;
    case 0x05: case 0x0F:
        if (pi->tableSector == 0) {
            pi->fsKind = FS_EXTENDED;
            if (!pi->disk->extendedPi) pi->disk->extendedPi = pi;
        } else {
            pi->fsKind = FS_EPBR;
        }
        return KX_OK;
    case 0x0A: pi->fsKind = FS_BOOTMGR; return KX_OK;
    case 0x80: case 0x81: case 0x83: pi->fsKind = FS_LINUX_OTHER; return CheckSuperBlock(pi);
    case 0x82: pi->fsKind = FS_LINUX_SWAP; return CheckLinuxSwap(pi);
    case 0x3C: pi->fsKind = FS_RECOVERABLE; return KX_OK;
    case 0x51: case 0x64: case 0x65: pi->fsKind = FS_NETWARE; return KX_OK;
    default: pi->fsKind = t <= 0x10 ? FS_UNKNOWN : t; return KX_OK;
    }
}

KXRESULT CheckSuperBlock(partition_info_tag* pi) {
    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    if (ReadPiSector(pi, 2, buf) != KX_OK) {
        pi->flags |= PI_UNREADABLE;
    } else {
        u16 magic = kxGetLe16(buf + 56);
        if (magic == 0xEF53) {
            dprintf("CheckSuperBlock: ext2 fs\n");
            pi->fsKind = FS_EXT2;
        } else if (magic == 0xEF51) {
            dprintf("CheckSuperBlock: ext2 fs (pre 02b)\n");
        } else if (magic == 0x137D) {
            dprintf("CheckSuperBlock: ext fs\n");
        } else {
            switch (kxGetLe16(buf + 16)) {
            case 0x137F: dprintf("CheckSuperBlock: orig minix fs\n"); break;
            case 0x138F: dprintf("CheckSuperBlock: minix (30) fs\n"); break;
            case 0x2468: dprintf("CheckSuperBlock: minix V2 fs\n"); break;
            default: break;
            }
        }
    }
    ReleaseSectorBuf(&buf);
    return KX_OK;
}

KXRESULT CheckLinuxSwap(partition_info_tag* pi) {
    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    // The signature ends the first 4096-byte page. Today's format is swap
    // too: the swap engine refuses to change it rather than take it for
    // something else.
    if (ReadPiSector(pi, 7, buf) != KX_OK ||
        (std::memcmp(buf + 502, "SWAP-SPACE", 10) != 0 && std::memcmp(buf + 502, "SWAPSPACE2", 10) != 0))
        pi->fsKind = FS_UNKNOWN;
    // Marked as a volume the engine cannot read, so that only what it does
    // with one (format, delete, check) is offered, never a change it refuses.
    else if (std::memcmp(buf + 502, "SWAPSPACE2", 10) == 0)
        pi->flags |= PI_UNREADABLE;
    ReleaseSectorBuf(&buf);
    return KX_OK;
}

KXRESULT CheckBootSect(partition_info_tag* pi) {
    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    KXRESULT r = ReadPiSector(pi, 0, buf);
    if (r != KX_OK && IsFat32Type(pi->type)) r = ReadPiSector(pi, 6, buf);
    if (r != KX_OK) {
        pi->flags |= PI_UNREADABLE;
        ReleaseSectorBuf(&buf);
        return KX_OK;
    }
    bool eisaCheck = pi->type != 0x12 || std::memcmp(buf + 39, "EISA", 4) == 0;
    if (kxGetLe16(buf + PT_SIGNATURE_OFFSET) == PT_SIGNATURE && eisaCheck) {
        if (std::memcmp(buf + 3, "NTFS    ", 8) == 0 && kxGetLe16(buf + 19) == 0 && kxGetLe32(buf + 32) == 0) {
            pi->fsKind = FS_NTFS;
            pi->serialNumber = kxGetLe32(buf + 72);
        } else if (IsFat32Type(pi->type)) {
            char oem[12] = {};
            std::memcpy(oem, buf + 71, 11);
            StripTrailingSpaces(oem);
            cpcvt(CP_KX_ANSI, pi->label, CP_KX_OEM, oem, sizeof oem);
            pi->label[11] = '\0';
            pi->serialNumber = kxGetLe32(buf + 67);
        } else if (pi->fsKind == FS_HPFS && (buf[38] == 0x29 || buf[38] == 0x28)) {
            // No later read replaces an HPFS label (a FAT one comes from its
            // root directory): the padding goes, or a confirmation that asks
            // for the label takes only what the user cannot see, and the
            // field is in the OEM code page its writers use.
            char oem[12] = {};
            std::memcpy(oem, buf + 43, 11);
            for (std::size_t n = 11; n > 0 && (oem[n - 1] == ' ' || oem[n - 1] == '\0'); --n) oem[n - 1] = '\0';
            cpcvt(CP_KX_ANSI, pi->label, CP_KX_OEM, oem, sizeof oem);
            pi->label[11] = '\0';
            pi->serialNumber = kxGetLe32(buf + 39);
        } else if (buf[38] == 0x29 || buf[38] == 0x28) {
            std::memcpy(pi->label, buf + 43, 11);
            pi->label[11] = '\0';
            pi->serialNumber = kxGetLe32(buf + 39);
        }
        if (pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32 || pi->fsKind == FS_NTFS) {
            pi->bytesPerSector = kxGetLe16(buf + 11);
            pi->sectorMultiplier =
                pi->bytesPerSector % SECTOR_SIZE == 0 ? static_cast<u16>(pi->bytesPerSector / SECTOR_SIZE) : 0;
        }
    } else {
        pi->fsKind = FS_UNFORMATTED;
        pi->usedSectors = 0;
        pi->freeSectors = pi->sectorCount;
    }
    ReleaseSectorBuf(&buf);
    return KX_OK;
}
