/*
 * Tests showing and reading back boot-record fields, both on sectors written by mkfs.fat and
 * mkntfs and on buffers filled by hand. The fixture formats an image file and returns its first
 * 512 bytes; the codec tests need no tools and start from a fill value, so that a stray write
 * shows. Both groups find a field by kind and control name through field().
 */
#include "codec/boot_record.h"

#include "diskfixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace codec {
namespace {

using testsupport::run;
using testsupport::sbin;

// The result points into the static tables, so it may be kept after the call. A control name the
// kind lacks throws and so fails the test, instead of letting it go on with another field.
const BootField& field(BootRecordKind kind, const std::string& edit) {
    for (const BootField& f : BootRecordFields(kind))
        if (edit == f.edit) return f;
    throw std::invalid_argument(edit);
}

// Boot sectors as the real formatters write them.
class RealBootSectors : public testing::Test {
protected:
    // The image gets its size before the tool runs, and its path goes last, after the options. The
    // exit status is checked with EXPECT because gtest's ASSERT macros can't be used in a function
    // that returns a value. All forms share the name v.img, so the sector is returned as a copy
    // that the next format can't change.
    std::vector<std::uint8_t> format(const std::vector<std::string>& argv, std::uint64_t bytes) {
        std::filesystem::path img = dir.path() / "v.img";
        testsupport::make_image(img, bytes);
        std::vector<std::string> a = argv;
        a.push_back(img.string());
        testsupport::RunResult r = run(a);
        EXPECT_EQ(r.status, 0) << r.out;
        return testsupport::read_bytes(img, 0, 512);
    }
    // 20 MiB is 40960 sectors of 512 bytes, few enough for the 16-bit total that ShownValues reads
    // from edTotalSects.
    std::vector<std::uint8_t> fat16() { return format({sbin("mkfs.fat"), "-F", "16", "-n", "MIXED case"}, 20 << 20); }
    // One sector per cluster gives this 40 MiB image, 81920 sectors, more than the 65525 clusters
    // FAT32 calls for; two per cluster would leave at most 40960.
    std::vector<std::uint8_t> fat32() { return format({sbin("mkfs.fat"), "-F", "32", "-s", "1", "-n", "BIG"}, 40 << 20); }
    // mkntfs needs -F to accept a plain file instead of a block device; -f skips the slow zeroing
    // of the volume.
    std::vector<std::uint8_t> ntfs() { return format({sbin("mkntfs"), "-F", "-f", "-q", "-L", "NTVOL"}, 8 << 20); }

    // gtest builds a new fixture for each test, so tests don't share images.
    testsupport::TempDir dir;
};

// Every field read back as shown leaves the sector as it was.
TEST_F(RealBootSectors, FieldsReadBackAsShown) {
    const std::pair<BootRecordKind, std::vector<std::uint8_t>> sectors[] = {
        {BootRecordKind::fat, fat16()}, {BootRecordKind::fat32, fat32()}, {BootRecordKind::ntfs, ntfs()}};
    for (const auto& [kind, sector] : sectors) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::vector<std::uint8_t> copy = sector;
        // The text comes from the untouched sector and goes into the copy, so a field written
        // wrongly can't alter what a later one reads. A write that spills into a neighbour with
        // other bytes shows in the comparison after the loop. The read-only field takes part too:
        // it reports no error and writes nothing.
        for (const BootField& f : BootRecordFields(kind))
            EXPECT_EQ(ParseBootField(f, FormatBootField(f, sector.data()), copy.data()), "") << f.label;
        EXPECT_EQ(copy, sector);
    }
}

TEST_F(RealBootSectors, ShownValues) {
    std::vector<std::uint8_t> f = fat16(), f32 = fat32(), n = ntfs();
    struct Case {
        BootRecordKind kind;
        // Points at one of the three local vectors, which must outlive the table of cases.
        const std::vector<std::uint8_t>* sector;
        const char* edit;
        std::string shown;
    };
    // The signature bytes 55 AA are shown as AA55 because the number is stored low byte first.
    // Text keeps its padding, hence the blank after "MIXED case" that fills 11 bytes. The NTFS
    // total is 16383 rather than the 16384 sectors of 8 MiB, as the last one is left out of the
    // count for the backup boot sector. 246 is the byte F6 shown unsigned, though NTFS itself
    // takes it as -10.
    const Case cases[] = {
        {BootRecordKind::fat, &f, "edJump", "EB3C90"},
        {BootRecordKind::fat, &f, "edName", "mkfs.fat"},
        {BootRecordKind::fat, &f, "edBPS", "512"},
        {BootRecordKind::fat, &f, "edMediaByte", "F8"},
        {BootRecordKind::fat, &f, "edTotalSects", "40960"},
        {BootRecordKind::fat, &f, "edExtBootSig", "29"},
        {BootRecordKind::fat, &f, "edVolumeName", "MIXED case "},
        {BootRecordKind::fat, &f, "edFileSysId", "FAT16   "},
        {BootRecordKind::fat, &f, "edSignature", "AA55"},
        {BootRecordKind::fat32, &f32, "edRootDirEntries", "0000"},
        {BootRecordKind::fat32, &f32, "edRootClust", "2"},
        {BootRecordKind::fat32, &f32, "edFSInfoSect", "1"},
        {BootRecordKind::fat32, &f32, "edBackupBootSect", "6"},
        {BootRecordKind::fat32, &f32, "edBigReserved", "000000000000000000000000"},
        {BootRecordKind::fat32, &f32, "edExtBootSig", "29"},
        {BootRecordKind::fat32, &f32, "edFileSysId", "FAT32   "},
        {BootRecordKind::ntfs, &n, "edName", "NTFS    "},
        {BootRecordKind::ntfs, &n, "edTotalSects64", "16383"},
        {BootRecordKind::ntfs, &n, "edMFTStart", "4"},
        {BootRecordKind::ntfs, &n, "edCPFRS", "246"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(FormatBootField(field(k.kind, k.edit), k.sector->data()), k.shown) << k.edit;
    // The check goes by the OEM name, which is "NTFS    " in one sector and "mkfs.fat" in the
    // other.
    EXPECT_TRUE(IsNtfsBootSector(n.data()));
    EXPECT_FALSE(IsNtfsBootSector(f.data()));
}

TEST(BootRecordCodec, TypedValues) {
    struct Case {
        BootRecordKind kind;
        const char* edit;
        std::string typed;
        std::vector<std::uint8_t> bytes;  // at the field's offset
    };
    // Short names are padded with blanks and long ones cut to 8 bytes. A jump is stored high byte
    // first, so "3C90" fills three bytes as 00 3C 90, while a serial number is stored low byte
    // first. 5000000000 is 0x12A05F200 and becomes 00 F2 05 2A 01 and three zero bytes, which a
    // 32-bit path would cut short.
    const Case cases[] = {
        {BootRecordKind::fat, "edName", "MSWIN", {'M', 'S', 'W', 'I', 'N', ' ', ' ', ' '}},
        {BootRecordKind::fat, "edName", "TOOLONGNAME", {'T', 'O', 'O', 'L', 'O', 'N', 'G', 'N'}},
        {BootRecordKind::fat, "edJump", "EB3C90", {0xEB, 0x3C, 0x90}},
        {BootRecordKind::fat, "edJump", "3C90", {0x00, 0x3C, 0x90}},
        {BootRecordKind::fat, "edSerialNumber", "1234ABCD", {0xCD, 0xAB, 0x34, 0x12}},
        {BootRecordKind::fat, "edDriveId", "80", {0x80}},
        {BootRecordKind::fat, "edBPS", "65535", {0xFF, 0xFF}},
        {BootRecordKind::fat32, "edExtFlags", "0081", {0x81, 0x00}},
        {BootRecordKind::ntfs, "edUnused", "00800080", {0x00, 0x80, 0x00, 0x80}},
        {BootRecordKind::ntfs, "edTotalSects64", "5000000000", {0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0}},
        {BootRecordKind::ntfs, "edMFTMirror", "18446744073709551615", std::vector<std::uint8_t>(8, 0xFF)},
        {BootRecordKind::ntfs, "edSerialNumber", "0123456789ABCDEF", {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {BootRecordKind::ntfs, "edChecksum", "0", {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.edit << " " << k.typed);
        const BootField& f = field(k.kind, k.edit);
        // With 0x77 everywhere, padding with zeros or blanks can be told from bytes that were
        // never written.
        std::vector<std::uint8_t> s(512, 0x77);
        ASSERT_EQ(ParseBootField(f, k.typed, s.data()), "");
        EXPECT_EQ(std::vector<std::uint8_t>(s.begin() + f.offset, s.begin() + f.offset + f.width), k.bytes);
        // Nothing outside the field.
        std::vector<std::uint8_t> rest = s;
        // Puts the fill value back over the field, so the whole sector must equal the starting one
        // unless something outside was written.
        std::fill(rest.begin() + f.offset, rest.begin() + f.offset + f.width, 0x77);
        EXPECT_EQ(rest, std::vector<std::uint8_t>(512, 0x77));
    }
}

TEST(BootRecordCodec, SixtyFourBitFieldsAreShownInFull) {
    std::vector<std::uint8_t> s(512, 0);
    const BootField& total = field(BootRecordKind::ntfs, "edTotalSects64");
    ASSERT_EQ(ParseBootField(total, "5000000000", s.data()), "");
    EXPECT_EQ(FormatBootField(total, s.data()), "5000000000");
    const BootField& serial = field(BootRecordKind::ntfs, "edSerialNumber");
    // The serial number's bytes 72 to 79 are still zero, since the total went to 40 to 47. Zero is
    // shown as a single digit, but the 5 below as all sixteen.
    EXPECT_EQ(FormatBootField(serial, s.data()), "0");
    ASSERT_EQ(ParseBootField(serial, "5", s.data()), "");
    EXPECT_EQ(FormatBootField(serial, s.data()), "0000000000000005");
}

TEST(BootRecordCodec, TextsThatAreNoNumberAreRefused) {
    struct Case {
        BootRecordKind kind;
        const char* edit;
        std::string typed;
        const char* message;
    };
    // 99999999999999999999 has only digits but passes 64 bits, so it counts as no number, whereas
    // 70000 is read and then found too large for two bytes. "100" is hexadecimal, 256, one more
    // than a byte holds. The messages carry the label of the kind, so the serial number is field
    // 25 here and not 18.
    const Case cases[] = {
        {BootRecordKind::fat, "edBPS", "5l2", "3. Bytes per Sector must be a decimal number."},
        {BootRecordKind::fat, "edHiddenSects", "", "13. Hidden Sectors must be a decimal number."},
        {BootRecordKind::fat, "edJump", "EB3G90", "1. Jump must be a hexadecimal number."},
        {BootRecordKind::fat32, "edSerialNumber", "-1", "25. Serial Number must be a hexadecimal number."},
        {BootRecordKind::ntfs, "edTotalSects64", "99999999999999999999",
         "16. Total NTFS Sectors must be a decimal number."},
        {BootRecordKind::fat, "edBPS", "70000", "3. Bytes per Sector is too large for its 2-byte field."},
        {BootRecordKind::fat, "edJump", "EB3C9000", "1. Jump is too large for its 3-byte field."},
        {BootRecordKind::fat, "edDriveId", "100", "15. Drive ID is too large for its 1-byte field."},
    };
    for (const Case& k : cases) {
        std::vector<std::uint8_t> s(512, 0x77);
        // A refused text must leave the sector as it was, which the next line checks.
        EXPECT_EQ(ParseBootField(field(k.kind, k.edit), k.typed, s.data()), k.message);
        EXPECT_EQ(s, std::vector<std::uint8_t>(512, 0x77)) << k.edit;
    }
    // The reserved bytes are shown only.
    std::vector<std::uint8_t> s(512, 0x77);
    // Even a text that is no number passes for a read-only field, so it can't hold up the reading
    // of a form.
    EXPECT_EQ(ParseBootField(field(BootRecordKind::fat32, "edBigReserved"), "zz", s.data()), "");
    EXPECT_EQ(s, std::vector<std::uint8_t>(512, 0x77));
}

}  // namespace
}  // namespace codec
