/*
 * Writes a numbered, field-by-field listing of a partition's boot sector to the inspect log.
 * PrintBootSect settles which partition is meant, reads its sector through ReadBootSect, prints a
 * banner and then the rows. The first 14 rows sit at the same offsets in each layout; the rest
 * come from the FAT32, NTFS or FAT writer, chosen by file system kind. The row writers index the
 * buffer at fixed offsets up to 511 without checks, so a full sector must have been read first.
 */
#include <cctype>
#include <cstdio>
#include <string>

#include "bootprobe.h"
#include "core/inspectlog.h"
#include "core/kxle.h"
#include "core/tablecheck.h"
#include "ptedit_util.h"

namespace {

using ull = unsigned long long;

// Unprintable bytes are dropped, not replaced, so the result can be shorter than n. The bytes are
// unsigned, which keeps values above 0x7F valid arguments for isprint.
std::string Text(const u8* p, u32 n) {
    std::string s;
    for (u32 i = 0; i < n; ++i)
        if (std::isprint(p[i])) s += static_cast<char>(p[i]);
    return s;
}

std::string Hex(const u8* p, u32 n) {
    std::string s;
    // Room for a space, two digits and the terminator.
    char b[4];
    for (u32 i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", unsigned{p[i]});
        s += b;
    }
    return s;
}

std::string Num(ull v) { return std::to_string(v); }

// Two digits is a minimum: 0x5 prints as 0x05 and 0xAA55 in full. The buffer suits the 8-bit and
// 16-bit fields passed here; a full 32-bit value would be cut short.
std::string HexValue(u32 v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// High half first: 0x1234ABCD prints as 1234-ABCD.
std::string Serial(u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X-%04X", v >> 16, v & 0xFFFF);
    return b;
}

void Row(int n, const char* label, const std::string& value) {
    InspectLogPrintf("%2d  %-28s%s\r\n", n, label, value.c_str());
}

void CommonRows(const u8* s, bool fat32) {
    Row(1, "Jump Instruction", Hex(s, 3));
    Row(2, "OEM Name", Text(s + 3, 8));
    Row(3, "Bytes per Sector", Num(kxGetLe16(s + 11)));
    Row(4, "Sectors per Cluster", Num(s[13]));
    Row(5, "Reserved Sectors", Num(kxGetLe16(s + 14)));
    Row(6, "Number of FATs", Num(s[16]));
    // FAT32 keeps these two 16-bit fields in place but reserves them, so just the label changes
    // and the stored value is still shown.
    Row(7, fat32 ? "Reserved (Root Entries)" : "Root Directory Entries", Num(kxGetLe16(s + 17)));
    Row(8, fat32 ? "Reserved (Total Sectors)" : "Total Sectors", Num(kxGetLe16(s + 19)));
    Row(9, "Media Descriptor", HexValue(s[21]));
    Row(10, "Sectors per FAT", Num(kxGetLe16(s + 22)));
    Row(11, "Sectors per Track", Num(kxGetLe16(s + 24)));
    Row(12, "Number of Heads", Num(kxGetLe16(s + 26)));
    Row(13, "Hidden Sectors", Num(kxGetLe32(s + 28)));
    Row(14, "Big Total Sectors", Num(kxGetLe32(s + 32)));
}

// 41 prints as "0x29  BS_FAT"; an unknown signature shows its number alone.
std::string SignatureText(u8 sig) {
    std::string v = HexValue(sig);
    if (sig == 41) v += "  BS_FAT";
    if (sig == 40) v += "  BS_HPFS";
    return v;
}

void FatRows(const u8* s) {
    Row(15, "Drive Id", HexValue(s[36]));
    std::string dirty = HexValue(s[37]);
    // The bits are tested separately, so a value of 3 gets both names.
    if (s[37] & 0x1) dirty += "  BS_FAT_DIRTY";
    if (s[37] & 0x2) dirty += "  BS_SURCACE_SCAN";
    Row(16, "Dirty Flag", dirty);
    Row(17, "Extended Boot Signature", SignatureText(s[38]));
    Row(18, "Serial Number", Serial(kxGetLe32(s + 39)));
    Row(19, "Volume Name", Text(s + 43, 11));
    Row(20, "File System Type", Text(s + 54, 8));
    // The bytes 55 AA on disk read little-endian as 0xAA55.
    Row(21, "Boot Signature", HexValue(kxGetLe16(s + 510)));
}

// From the drive id to the file system type, each field lies 28 bytes further on than in FatRows,
// for example 36 against 64, because the FAT32 fields come in between.
void Fat32Rows(const u8* s) {
    Row(15, "Big Sectors per FAT", Num(kxGetLe32(s + 36)));
    u16 flags = kxGetLe16(s + 40);
    std::string f = HexValue(flags);
    // Each mask adds its own name: 0x0081 prints ACTIVE_FAT and NOMIRROR.
    if (flags & 0x0F) f += "  ACTIVE_FAT";
    if (flags & 0x70) f += "  RESERVED";
    if (flags & 0x80) f += "  NOMIRROR";
    Row(16, "Extended Flags", f);
    Row(17, "File System Version", HexValue(kxGetLe16(s + 42)));
    Row(18, "First Cluster of Root", Num(kxGetLe32(s + 44)));
    Row(19, "FS Information Sector", Num(kxGetLe16(s + 48)));
    Row(20, "Backup Boot Sector", Num(kxGetLe16(s + 50)));
    Row(21, "Reserved", Hex(s + 52, 12));
    Row(22, "Drive Id", HexValue(s[64]));
    Row(23, "Reserved Byte", HexValue(s[65]));
    Row(24, "Extended Boot Signature", SignatureText(s[66]));
    Row(25, "Serial Number", Serial(kxGetLe32(s + 67)));
    Row(26, "Volume Name", Text(s + 71, 11));
    Row(27, "File System Type", Text(s + 82, 8));
    Row(28, "Boot Signature", HexValue(kxGetLe16(s + 510)));
}

// The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
ull Le64(const u8* p) { return ull{kxGetLe32(p)} | (ull{kxGetLe32(p + 4)} << 32); }

void NtfsRows(const u8* s) {
    Row(15, "Unused", Hex(s + 36, 4));
    Row(16, "Total Sectors", Num(Le64(s + 40)));
    Row(17, "MFT Start Cluster", Num(Le64(s + 48)));
    Row(18, "MFT Mirror Start Cluster", Num(Le64(s + 56)));
    // Signed on purpose: NTFS stores a record smaller than a cluster as a negative power of two,
    // so 0xF6 shows as -10, meaning 1024 bytes. Num would turn it into a huge unsigned number.
    Row(19, "Clusters per File Record", std::to_string(static_cast<s8>(s[64])));
    Row(20, "Clusters per Index Block", std::to_string(static_cast<s8>(s[68])));
    char serial[24];
    std::snprintf(serial, sizeof serial, "%016llX", Le64(s + 72));
    Row(21, "Serial Number", serial);
    char sum[12];
    std::snprintf(sum, sizeof sum, "0x%08X", kxGetLe32(s + 80));
    Row(22, "Checksum", sum);
    Row(23, "Boot Signature", HexValue(kxGetLe16(s + 510)));
}

// Each string also closes the banner's parenthesis and line. The default can stand for HPFS
// because ReadBootSect has already refused every kind but the four.
const char* TypeName(u8 kind) {
    switch (kind) {
    case FS_FAT: return "FAT)\r\n";
    case FS_FAT32: return "FAT32)\r\n";
    case FS_NTFS: return "NTFS)\r\n";
    default: return "HPFS)\r\n";
    }
}

}  // namespace

KXRESULT PrintBootSect(partition_info_tag* pi) {
    KXRESULT r = KX_OK;
    // Resolved here as well as in ReadBootSect, since the banner and the choice of rows need the
    // record itself.
    pi = bootprobe::BootRecord(pi, &r);
    if (!pi) return r;
    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    // Reading before the first print means a failure leaves no half-written listing in the log.
    if ((r = ReadBootSect(pi, buf.get()))) return r;
    const std::string rule(76, '=');
    char letter = pi->driveLetter ? pi->driveLetter : '*';
    InspectLogPrintf("\r\n%s\r\n", rule.c_str());
    InspectLogPrintf("Boot Sector for drive %c:  (Drive %lu, Starting Sector 0x%X, Type: %s", letter,
                     static_cast<unsigned long>(pi->disk->diskNumber), pi->startSector, TypeName(pi->fsKind));
    InspectLogPrintf("%s\r\n", rule.c_str());
    const u8* s = buf.get();
    CommonRows(s, pi->fsKind == FS_FAT32);
    if (pi->fsKind == FS_FAT32)
        Fat32Rows(s);
    else if (pi->fsKind == FS_NTFS)
        NtfsRows(s);
    else
        FatRows(s);
    return KX_OK;
}
