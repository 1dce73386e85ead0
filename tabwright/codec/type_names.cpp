/*
 * Turns a partition type byte into text, and a picker row back into a type byte. Two tables serve
 * this and neither is derived from the other: a wide map answers name lookups, and a shorter list
 * holds the rows of a picker. A row begins with its type as two upper-case hex digits, and that
 * prefix is the sole link between row and type: selection searches for it and the reverse step
 * parses it. Both tables are built on first use and stay unchanged, so the references and pointers
 * handed out remain valid.
 */
#include "codec/type_names.h"

#include "codec/numbers.h"

#include <map>

namespace codec {
namespace {

// Keyed by type byte, with gaps for codes that have no name. The function-local static is built
// once, on the first call, and later calls share it. A key listed twice would silently leave a
// single entry.
const std::map<std::uint8_t, const char*>& names() {
    static const std::map<std::uint8_t, const char*> table = {
        {0x00, "Freespace"},
        {0x01, "FAT12"},
        {0x02, "XENIX root file system"},
        {0x03, "XENIX /usr file system (obsolete)"},
        {0x04, "FAT16"},
        {0x05, "Extended"},
        {0x06, "FAT16B"},
        {0x07, "Installable File System (NTFS, HPFS)"},
        {0x08, "AIX bootable partition"},
        {0x09, "AIX data partition"},
        {0x0A, "IBM Boot Manager"},
        {0x0B, "FAT32"},
        {0x0C, "FAT32X"},
        {0x0E, "FAT16X"},
        {0x0F, "Extended X"},
        {0x10, "OPUS"},
        {0x11, "Hidden FAT12"},
        {0x12, "Compaq diagnostics"},
        {0x14, "Hidden FAT16"},
        {0x16, "Hidden FAT16B"},
        {0x17, "Hidden IFS (NTFS, HPFS)"},
        {0x18, "AST Windows swap file"},
        {0x1B, "Hidden FAT32"},
        {0x1C, "Hidden FAT32X"},
        {0x1E, "Hidden FAT16X"},
        {0x24, "NEC MS-DOS 3.x"},
        {0x3C, "Tolvane Recoverable Partition"},
        {0x40, "VENIX 80286"},
        {0x41, "Personal RISC Boot"},
        {0x42, "Secure File System"},
        {0x50, "Ontrack Disk Manager, read-only partition, FAT partition"},
        {0x51, "Ontrack Disk Manager, read/write partition, FAT partition"},
        {0x52, "CP/M"},
        {0x53, "Ontrack Disk Manager, write-only"},
        {0x54, "Ontrack Disk Manager 6.0 (DDO)"},
        {0x55, "EZ-Drive 3.05"},
        {0x56, "GoldenBow VFeature"},
        {0x5C, "Priam EDISK"},
        {0x61, "SpeedStor"},
        {0x63, "GNU HURD, Mach, MtXinu BSD 4.3 on Mach, Unix SysV/386, 386/ix"},
        {0x64, "Novell Netware 286"},
        {0x65, "Novell Netware (3.11 and 4.1)"},
        {0x66, "Novell Netware 386"},
        {0x67, "Novell Netware"},
        {0x68, "Novell Netware"},
        {0x69, "Novell Netware"},
        {0x70, "DiskSecure Multi-Boot"},
        {0x75, "PC/IX"},
        {0x80, "Minix v1.1 - 1.4a"},
        {0x81, "Linux/Minix v1.4b+"},
        {0x82, "Linux Swap partition"},
        {0x83, "Linux native file system (ext2fs)"},
        {0x84, "OS/2 hiding type 04h partition"},
        {0x86, "NT FAT volume set"},
        {0x87, "NT IFS volume set"},
        {0x93, "Hidden Linux native file system (ext2fs)"},
        {0x94, "Amoeba bad block table"},
        {0x99, "Mylex DCE376 EISA SCSI controller, partition past the 1024th cylinder."},
        {0xA0, "Save to Disk Partition. Micron Laptop."},
        {0xA5, "FreeBSD/386"},
        {0xA7, "NextStep Partition"},
        {0xB7, "BSDI file system or secondarily swap"},
        {0xB8, "BSDI swap partition or secondarily file system"},
        {0xC0, "CTOS"},
        {0xC1, "DR-DOS 6.0 LOGIN.EXE-secured 12-bit FAT partition"},
        {0xC4, "DR-DOS 6.0 LOGIN.EXE-secured 16-bit FAT partition"},
        {0xC6, "Disabled NT FAT volume set"},
        {0xC7, "Disabled NT IFS volume set, Syrinx, Cyrinix"},
        {0xD8, "CP/M 86"},
        {0xDB, "CP/M, Concurrent CP/M, Concurrent DOS"},
        {0xE1, "SpeedStor 12-bit FAT extended partition, DOS access (Linux)"},
        {0xE3, "SpeedStor (Norton,Linux says DOS R/O)"},
        {0xE4, "SpeedStor 16-bit FAT extended partition"},
        {0xF1, "SpeedStor Dimensions"},
        {0xF2, "DOS 3.3+ second partition"},
        {0xF4, "SpeedStor Storage Dimensions"},
        {0xFE, "LANstep"},
        {0xFF, "Xenix bad-block table"},
    };
    return table;
}

}  // namespace

// A type without a name gives an empty string and not null, so the result can be read at once:
// 0x13 gives "", 0x0B gives "FAT32". The text is a string literal, which the caller must not free.
const char* PartitionTypeName(std::uint8_t type) {
    auto it = names().find(type);
    return it == names().end() ? "" : it->second;
}

// Rows stand in ascending type order and are worded apart from the names above: 0x04 is "FAT16"
// there but "FAT16 (< 32 MB)" here, so a renamed type may need changing in both tables.
const std::vector<std::string>& PartitionTypeItems() {
    static const std::vector<std::string> items = {
        "00  Freespace",
        "01  FAT12",
        "04  FAT16 (< 32 MB)",
        "05  Extended",
        "06  FAT16B (>= 32 MB)",
        "07  Installable File System (NTFS, HPFS)",
        "0A  IBM Boot Manager",
        "0B  FAT32",
        "0C  FAT32X",
        "0E  FAT16X",
        "0F  Extended X ",
        "11  Hidden FAT12",
        "14  Hidden FAT16 (< 32 MB)",
        "16  Hidden FAT16B (>= 32 MB)",
        "17  Hidden IFS (NTFS, HPFS)",
        "1B  Hidden FAT32",
        "1C  Hidden FAT32X",
        "1E  Hidden FAT16X",
        "3C  Tolvane Recoverable Partition",
        "64  Novell Netware 286",
        "65  Novell Netware (3.11 and 4.1)",
        "66  Novell Netware 386",
        "81  Linux/Minix v1.4b+",
        "82  Linux Swap partition",
        "83  Linux native file system (ext2fs)",
        "84  OS/2 hiding type 04h partition",
        "86  NT FAT volume set",
        "87  NT IFS volume set",
        "93  Hidden Linux native file system (ext2fs)",
        "C6  Disabled NT FAT volume set",
        "C7  Disabled NT IFS volume set",
    };
    return items;
}

// Index of the first row with the type's prefix: 0x0B becomes "0B" and matches at index 7. A type
// without a row, such as 0x12, gives 0, the Freespace row, so the caller cannot tell it from type
// 0x00.
std::size_t PartitionTypeSelection(std::uint8_t type) {
    // The comparison below is by character, so the digits must be padded and upper-case: "B" or
    // "0b" would match no row.
    const std::string digits = Format("%02X", type);
    const std::vector<std::string>& items = PartitionTypeItems();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].compare(0, 2, digits) == 0) return i;
    return 0;
}

// Only the prefix counts; the rest of the row is ignored. An empty item does not throw here,
// because substr accepts a start equal to the length.
std::optional<std::uint8_t> PartitionTypeOfItem(const std::string& item) {
    std::optional<std::uint64_t> v = ParseHex(item.substr(0, 2));
    if (!v) return std::nullopt;
    // Two hex digits are at most 0xFF, so the narrowing loses nothing.
    return static_cast<std::uint8_t>(*v);
}

}  // namespace codec
