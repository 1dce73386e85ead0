/*
 * Tests the partition-table grid in both directions, starting from a sample sector with two filled
 * entries. Most tests format an image into texts, change some of them, parse the result and
 * compare the bytes or the message. Buffers are prefilled and the sector compared whole, so that
 * writes outside the edited entry, or after a refusal, are caught.
 */
#include "codec/table_codec.h"

#include "disklib/kxtypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace codec {
namespace {

// A master boot record of a 255/63 disk: boot code, a signature, and
// FAT16B at cylinder 0 (active) and an extended partition reaching past
// cylinder 1023.
std::vector<std::uint8_t> sampleImage() {
    std::vector<std::uint8_t> s(512);
    // A varied pattern in the boot code makes a change there visible, which zeros might hide.
    for (int i = 0; i < 440; ++i) s[i] = static_cast<std::uint8_t>(i * 31);
    // Start head 1, sector 1, cylinder 0; end head 254, sector 63, cylinder 2. The size bytes C3
    // BB are 0xBBC3, 48067 sectors.
    const std::uint8_t e0[16] = {0x80, 1, 1, 0, 0x06, 254, 63, 2, 63, 0, 0, 0, 0xC3, 0xBB, 0, 0};
    // In C1 FF the low six bits of C1 give sector 1 and its top two bits the upper part of the
    // cylinder, so 0x300 + 0xFF is 1023. The end address FE FF FF likewise means head 254, sector
    // 63, cylinder 1023.
    const std::uint8_t e1[16] = {0, 0, 0xC1, 0xFF, 0x0F, 254, 0xFF, 0xFF, 0xB7, 0x26, 0xFA, 0, 0x49, 0x27, 0x66, 0};
    std::memcpy(&s[446], e0, 16);
    std::memcpy(&s[462], e1, 16);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(TableCodec, FormatsTheGrid) {
    std::vector<std::uint8_t> img = sampleImage();
    GridTexts t = FormatTable(img.data());
    // Texts stand in GridField order: boot, type, starting cylinder, head and sector, the same
    // three for the end, then the start and the size. On disk the head comes before the sector and
    // cylinder.
    EXPECT_EQ(t[0], (GridRow{"80", "06", "0", "1", "1", "2", "254", "63", "63", "48067"}));
    EXPECT_EQ(t[1], (GridRow{"00", "0F", "1023", "0", "1", "1023", "254", "63", "16393911", "6694729"}));
    EXPECT_EQ(t[3], (GridRow{"00", "00", "0", "0", "0", "0", "0", "0", "0", "0"}));
}

TEST(TableCodec, UnchangedTextsGiveTheSameSector) {
    std::vector<std::uint8_t> img = sampleImage();
    // The fill differs from the sample, so the comparison also shows that the whole sector is
    // written out.
    std::vector<std::uint8_t> out(512, 0xEE);
    ASSERT_EQ(ParseTable(FormatTable(img.data()), img.data(), 255, 63, out.data()), "");
    EXPECT_EQ(out, img);
}

// The typed texts land in their bits and bytes; nothing else of the sector changes.
TEST(TableCodec, StoresTypedValues) {
    std::vector<std::uint8_t> img = sampleImage();
    GridTexts t = FormatTable(img.data());
    // Row 2 was empty. The values reach several limits at once: a type longer than a byte,
    // cylinder 1023, head 254 of 255, and the largest 32-bit start.
    t[2] = {"80", "1ff", "1000", "17", "9", "1023", "254", "63", "4294967295", "123"};
    std::vector<std::uint8_t> out(512);
    ASSERT_EQ(ParseTable(t, img.data(), 255, 63, out.data()), "");
    // The third entry begins 32 bytes into the table, after two of 16.
    const std::uint8_t* e = &out[446 + 32];
    EXPECT_EQ(e[0], 0x80);
    EXPECT_EQ(e[4], 0xFF);
    EXPECT_EQ(e[1], 17);
    EXPECT_EQ(e[2], 0xC0 | 9);  // 1000 = 0x3E8: bits 8-9 set
    EXPECT_EQ(e[3], 0xE8);
    EXPECT_EQ(e[6], 0xFF);
    EXPECT_EQ(e[7], 0xFF);
    EXPECT_EQ(kxdGet32(e + 8), 0xFFFFFFFFu);
    EXPECT_EQ(kxdGet32(e + 12), 123u);
    std::vector<std::uint8_t> rest = out;
    // Puts the old third entry back; the rest, including boot code and signature, must then equal
    // the input.
    std::memcpy(&rest[446 + 32], &img[446 + 32], 16);
    EXPECT_EQ(rest, img);
}

// A table saved onto a sector without the signature gets it, or the next
// start ignores the table; a sector left without entries keeps its bytes.
TEST(TableCodec, ATableOnABlankSectorGetsTheSignature) {
    // A row counts as an entry by its type alone, so 00 in the second place is what makes it
    // empty.
    const GridRow empty{"00", "00", "0", "0", "0", "0", "0", "0", "0", "0"};
    struct Case {
        const char* name;
        std::uint8_t tail0, tail1;
        GridRow row0;
        std::uint8_t want0, want1;
    };
    for (const Case& c : std::vector<Case>{
             {"zeroed sector, one entry", 0, 0, {"00", "06", "0", "1", "1", "10", "254", "63", "63", "176652"}, 0x55, 0xAA},
             {"cleared by a format, one entry", 0xF6, 0xF6, {"80", "83", "0", "1", "1", "3", "254", "63", "63", "48132"}, 0x55, 0xAA},
             {"zeroed sector, no entry", 0, 0, empty, 0, 0},
             {"other bytes, no entry", 0x12, 0x34, empty, 0x12, 0x34},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> img(512, 0);
        img[510] = c.tail0;
        img[511] = c.tail1;
        // The zeroed table gives four empty rows, so the one put in below decides whether the
        // sector has an entry.
        GridTexts t = FormatTable(img.data());
        t[0] = c.row0;
        std::vector<std::uint8_t> out(512);
        ASSERT_EQ(ParseTable(t, img.data(), 255, 63, out.data()), "");
        EXPECT_EQ(out[510], c.want0);
        EXPECT_EQ(out[511], c.want1);
    }
}

TEST(TableCodec, ChecksInStepOrder) {
    struct Case {
        const char* what;
        // Changes the grid of the sample before it is parsed, so a case states just what differs
        // from a valid table.
        std::function<void(GridTexts&)> edit;
        const char* message;  // "" passes
    };
    // Messages count entries from 1, so t[1] is entry 2. The 23-digit cylinder passes 64 bits and
    // is refused as no number before its range is looked at. "8O" ends in a letter, not a zero.
    // The two cases with a pair of faults fix the order of the checks.
    const Case cases[] = {
        {"empty entry with sector 0", [](GridTexts& t) { t[1] = {"00", "00", "0", "0", "0", "0", "0", "0", "0", "0"}; },
         ""},
        {"typed entry with sector 0",
         [](GridTexts& t) { t[1] = {"00", "06", "0", "0", "0", "0", "0", "0", "0", "0"}; },
         "The starting sector value for table entry 2 must be greater than 0."},
        {"ending sector 0", [](GridTexts& t) { t[0][kEndSector] = "0"; },
         "The ending sector value for table entry 1 must be greater than 0."},
        {"last head", [](GridTexts& t) { t[0][kEndHead] = "254"; }, ""},
        {"head 255 of 255", [](GridTexts& t) { t[0][kEndHead] = "255"; },
         "The ending head value for table entry 1 must be less than 255."},
        {"starting head", [](GridTexts& t) { t[2][kBeginHead] = "300"; },
         "The starting head value for table entry 3 must be less than 255."},
        {"sector 64 of 63", [](GridTexts& t) { t[0][kBeginSector] = "64"; },
         "The starting sector value for table entry 1 must be less than 64."},
        {"ending sector 64", [](GridTexts& t) { t[3][kEndSector] = "64"; },
         "The ending sector value for table entry 4 must be less than 64."},
        {"cylinder 1023", [](GridTexts& t) { t[0][kBeginCyl] = "1023"; }, ""},
        {"cylinder 1024", [](GridTexts& t) { t[0][kBeginCyl] = "1024"; },
         "The starting cylinder value for table entry 1 must be less than 1024."},
        {"ending cylinder", [](GridTexts& t) { t[1][kEndCyl] = "99999999999999999999999"; },
         "The ending cylinder value for table entry 2 must be a number."},
        {"an earlier step wins over an earlier row",
         [](GridTexts& t) {
             // Row 0 comes first in the grid, but starting cylinders are checked in all four rows
             // before any starting head.
             t[0][kBeginHead] = "255";
             t[3][kBeginCyl] = "1024";
         },
         "The starting cylinder value for table entry 4 must be less than 1024."},
        {"type is checked before the boot indicator",
         [](GridTexts& t) {
             // Likewise the types of all rows are read first, so the bad boot text in row 0 isn't
             // reached.
             t[0][kBoot] = "x";
             t[2][kType] = "ZZ";
         },
         "The type value for table entry 3 must be a hexadecimal number."},
        {"boot indicator", [](GridTexts& t) { t[0][kBoot] = "8O"; },
         "The boot indicator value for table entry 1 must be a hexadecimal number."},
        {"empty text", [](GridTexts& t) { t[1][kSize] = ""; }, "The size value for table entry 2 must be a number."},
        {"negative text", [](GridTexts& t) { t[1][kBeginHead] = "-1"; },
         "The starting head value for table entry 2 must be a number."},
        {"blanks around digits", [](GridTexts& t) { t[0][kSize] = " 48067 "; }, ""},
        {"sectors before past 32 bits", [](GridTexts& t) { t[0][kSectorsBefore] = "4294967296"; },
         "The sectors before value for table entry 1 must be less than 4294967296."},
    };
    const std::vector<std::uint8_t> img = sampleImage();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Texts are formatted anew for each case, so one edit can't carry over into the next.
        GridTexts t = FormatTable(img.data());
        k.edit(t);
        std::vector<std::uint8_t> out(512, 0xEE);
        // The disk has 255 heads and 63 sectors per track, which sets the limits 255 and 64 in the
        // messages.
        EXPECT_EQ(ParseTable(t, img.data(), 255, 63, out.data()), k.message);
        // A case without a message fills `out`, so the check for untouched bytes applies to
        // refusals alone.
        if (*k.message) {
            EXPECT_EQ(out, std::vector<std::uint8_t>(512, 0xEE)) << "written despite the message";
        }
    }
}

TEST(TableCodec, RowDescriptions) {
    struct Case {
        GridRow row;
        const char* description;
    };
    // 6694729 / 2048 is just under 3269 and is rounded down to 3268. 7F lacks the top bit, so that
    // row isn't bootable, and its size 0 adds no MB. Type 13 has no name, which leaves the leading
    // comma. In the last row no text can be read, and the description is empty.
    const Case cases[] = {
        {{"80", "06", "0", "1", "1", "2", "254", "63", "63", "48067"}, "FAT16B, Bootable, 23 MB"},
        {{"00", "0F", "0", "0", "0", "0", "0", "0", "0", "6694729"}, "Extended X, 3268 MB"},
        {{"7F", "1FF", "0", "0", "0", "0", "0", "0", "0", "0"}, "Xenix bad-block table"},
        {{"81", "13", "0", "0", "0", "0", "0", "0", "0", "2048"}, ", Bootable, 1 MB"},
        {{"zz", "zz", "0", "0", "0", "0", "0", "0", "0", "x"}, ""},
    };
    for (const Case& k : cases) EXPECT_EQ(RowDescription(k.row), k.description);
}

}  // namespace
}  // namespace codec
