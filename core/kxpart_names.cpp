/*
 * Makes the display texts for a partition's type and for a size in megabytes. PtName prefers what
 * the probe of the partition found and falls back on the type byte through TypeName. PtName and
 * sect2mb each return their own static buffer, which their next call overwrites, so a caller that
 * needs two results at once must copy the first.
 */
#include <cstdio>

#include "core/kxpart.h"

namespace {

// Returns null for a type that is not listed, type 0 included, which leaves the choice of a
// substitute text to PtName.
const char* TypeName(u8 t) {
    switch (t) {
    case 0x01: return "FAT12";
    case 0x02: return "XENIX";
    case 0x03: return "XENIX2";
    case 0x04: return "FAT16";
    case 0x05: return "Extended";
    case 0x06: return "FAT16B";
    case 0x07: return "QNX, UN*X";
    case 0x08: return "AIX, SplitDrive";
    case 0x09: return "AIX or Coherent";
    case 0x0A: return "Boot Manager";
    case 0x0B: return "FAT32";
    case 0x0C: return "FAT32X";
    case 0x0E: return "FAT16X";
    case 0x0F: return "ExtendedX";
    case 0x10: return "OPUS";
    case 0x11: return "Hidden FAT12";
    case 0x12: return "Compaq";
    case 0x14: return "Hidden FAT16";
    case 0x16: return "Hid.FAT16B";
    case 0x17: return "Hidden IFS";
    case 0x18: return "AST Swap";
    case 0x1B: return "Hidden FAT32";
    case 0x1C: return "Hid.FAT32X";
    case 0x1E: return "Hid.FAT16X";
    case 0x24: return "NEC DOS";
    case 0x3C: return "KxRP";
    case 0x40: return "VENIX 80286";
    case 0x50: case 0x51: case 0x54: return "Disk Manager";
    case 0x52: return "CP/M, Sys V";
    case 0x55: return "EZ-Drive";
    case 0x56: return "VFeature";
    case 0x5C: return "Priam EDISK";
    case 0x61: return "SpeedStor";
    case 0x63: return "Hurd or UN*X";
    case 0x64: return "NetWare 286";
    case 0x65: return "NetWare";
    case 0x70: return "DiskSecure";
    case 0x75: return "PC/IX";
    case 0x80: return "Old MINIX";
    case 0x81: return "MINIX/Linux";
    case 0x82: return "Linux Swap";
    case 0x83: return "Linux Ext2";
    case 0x86: case 0x87: case 0xC6: case 0xC7: return "NT FT Set";
    case 0x93: return "Amoeba";
    case 0x94: return "Amoeba BBT";
    case 0xA0: return "SaveToDisk";
    case 0xA5: return "FreeBSD/386";
    case 0xA7: return "NextStep";
    case 0xB7: return "BSDI Swap2";
    case 0xB8: return "BSDI Swap";
    case 0xC0: return "CTOS";
    case 0xC1: return "DR-DOS FAT12";
    case 0xC4: return "DR-DOS FAT16";
    case 0xDB: return "CP/M, Concurrent DOS, CTOS";
    case 0xDE: return "Dell";
    case 0xE1: return "SpeedStor FAT12";
    case 0xE3: case 0xF1: case 0xF4: return "SpeedStor";
    case 0xE4: return "SpeedStor FAT16";
    case 0xF2: return "DOS 3.3+";
    case 0xFE: return "LANstep";
    case 0xFF: return "Xenix BBT";
    default: return nullptr;
    }
}

}  // namespace

const char* PtName(const partition_info_tag* pi, u32 flags) {
    static char buf[32];
    // Bit 0x10 separates a hidden type from its visible twin, as in 0x17 and 0x07. It is used just
    // for the kinds below that have a hidden name.
    bool hidden = (pi->type & 0x10) != 0;
    const char* name = nullptr;
    switch (pi->fsKind) {
    case FS_FREE: name = "Free Space"; break;
    case FS_NTFS: name = hidden ? "Hidden NTFS" : "NTFS"; break;
    // A link has the same type byte as the extended partition itself, so only the kind tells them
    // apart: the type alone would give "Extended" for both.
    case FS_EPBR: name = "EPBR"; break;
    case FS_HPFS: name = hidden ? "Hidden HPFS" : "HPFS"; break;
    case FS_EXT2: name = hidden ? "Hidden Linux Ext2" : "Linux Ext2"; break;
    case FS_LINUX_SWAP: name = "Linux Swap"; break;
    case FS_FAT:
        if (pi->type == 0x12) name = "Compaq";
        if (pi->type == 0xDE) name = "Dell";
        break;
    default: break;
    }
    // Reached also by kinds without a name above. An unformatted partition of type 0x0B, for
    // example, is still called "FAT32".
    if (!name) name = TypeName(pi->type);
    if (name) {
        std::snprintf(buf, sizeof buf, "%s", name);
    } else if (flags & 1) {
        // With bit 0 of flags set, an unlisted type such as 0x2B reads "Type 2B"; without it the
        // result is an empty string, never null.
        std::snprintf(buf, sizeof buf, "Type %02X", unsigned{pi->type});
    } else {
        buf[0] = '\0';
    }
    return buf;
}

// There are 2048 sectors of 512 bytes in a megabyte, and the result is rounded to the nearest
// tenth: 3000 sectors give (30000 + 1024) / 2048 = 15 tenths, shown as "1.5", while 100 sectors
// give "0.0".
const char* sect2mb(u32 sectors) {
    static char buf[16];
    // In 64 bits: disks of more than about 200 GB overflow a 32-bit product.
    u64 tenths = (u64{sectors} * 10 + 1024) / 2048;
    if (tenths > 9)
        std::snprintf(buf, sizeof buf, "%llu.%llu", static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
    else
        std::snprintf(buf, sizeof buf, "0.%llu", static_cast<unsigned long long>(tenths));
    return buf;
}
