// The boot-time code pages, against the cases they must meet and against
// iconv's tables of code pages 850 and 1252.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootexec/codepages.h"
#include "testsupport.h"

namespace {

// Fixed cases for both directions, picked so that direct tables, pass-through ranges, substitutes
// and the "_" fallback are each reached.
TEST(NativeCodePages, Conversions) {
    struct ToUnicode {
        u32 sel;
        u8 c;
        u16 u;
    } to[] = {
        {CP_SEL_DOS, 0x81, 0x00FC}, {CP_SEL_WINDOWS, 0x80, '_'}, {CP_SEL_LATIN1, 0x85, '_'},
        {CP_SEL_WINDOWS, 0xE9, 0x00E9}, {CP_SEL_WINDOWS, 0x8A, 0x0160}, {CP_SEL_DOS, 'A', 'A'},
    };
    // Windows 0x80 gives "_" because this table has no euro sign, while 0xE9 lies at or above 160
    // and passes through unchanged.
    for (const auto& c : to) EXPECT_EQ(Cp8ToUnicode(c.sel, c.c), c.u) << c.sel << " " << int{c.c};
    struct To8 {
        u32 sel;
        u16 u;
        u8 c;
    } back[] = {
        {CP_SEL_DOS, 0x00E9, 0x82},  {CP_SEL_DOS, 0x0141, 'L'},     {CP_SEL_DOS, 0x0100, 'A'},
        {CP_SEL_DOS, 0x4E00, '_'},   {CP_SEL_WINDOWS, 0x20AC, '_'}, {CP_SEL_WINDOWS, 0x0160, 0x8A},
        {CP_SEL_LATIN1, 0x0085, 0x85}, {CP_SEL_LATIN1, 0x0160, '_'}, {CP_SEL_DOS, 0xFF21, 'A'},
        {CP_SEL_DOS, 0x00DF, 0xE1},  {CP_SEL_WINDOWS, 0x0202, 'A'},
    };
    // U+0141 is not in the DOS table and becomes "L" through the substitutes for high byte 0x01;
    // U+4E00 has a high byte with no substitute table, so it ends as "_".
    for (const auto& c : back) EXPECT_EQ(CpUnicodeTo8(c.sel, c.u), c.c) << c.sel << " " << c.u;
}

TEST(NativeCodePages, CaseAndComparison) {
    EXPECT_EQ(cptoupper(CP_SEL_DOS, 0x82), 0x90u);    // e acute to E acute
    EXPECT_EQ(cptoupper(CP_SEL_DOS, 0x98), 0x59u);    // y diaeresis: code page 850 has no capital, so "Y"
    // U+00FF has its capital at U+0178, outside Latin-1, and the Windows page holds that at 0x9F.
    EXPECT_EQ(cptoupper(CP_SEL_WINDOWS, 0xFF), 0x9Fu);
    EXPECT_EQ(cptoupper(CP_SEL_UNICODE, 0x0101), 0x0100u);
    EXPECT_LT(cpstricmp(CP_SEL_WINDOWS, "abc", "ABD"), 0);
    EXPECT_EQ(cpstricmp(CP_SEL_WINDOWS, "abc", "ABC"), 0);
    EXPECT_GT(cpstricmp(CP_SEL_WINDOWS, "abcd", "ABC"), 0);
    // The hex escapes stop at "t" and "T", which are not hex digits, so each string is three
    // characters long.
    EXPECT_EQ(cpstricmp(CP_SEL_DOS, "\x82t\x82", "\x90T\x90"), 0);
    // The strings differ only in the fourth character, beyond the limit of 3.
    EXPECT_EQ(cpstrnicmp(CP_SEL_WINDOWS, "abcx", "ABCy", 3), 0);
    EXPECT_EQ(cpstrnicmp(CP_SEL_WINDOWS, "x", "y", 0), 0);
    const char16_t a[] = u"\\Device\\Harddisk0\\Partition1";
    const char16_t b[] = u"\\DEVICE\\HARDDISK0\\PARTITION1";
    const char16_t c[] = u"\\Device\\Harddisk0\\Partition10";
    EXPECT_EQ(cpstricmp(CP_SEL_UNICODE, a, b), 0);
    // A string that is a prefix of the other sorts first, so Partition1 comes before Partition10.
    EXPECT_LT(cpstricmp(CP_SEL_UNICODE, a, c), 0);
}

TEST(NativeCodePages, CvtEndMarks) {
    // The filler value shows which units the conversion left alone.
    char16_t wide[4] = {0x7777, 0x7777, 0x7777, 0x7777};
    // The size counts bytes of the destination: 4 bytes hold two UTF-16 units, so "c" and the end
    // mark are both left out.
    cpcvt(CP_SEL_UNICODE, wide, CP_SEL_WINDOWS, "abc", 4);
    EXPECT_EQ(wide[0], u'a');
    EXPECT_EQ(wide[1], u'b');
    EXPECT_EQ(wide[2], 0x7777);  // no end mark when the size is used up
    // With 8 bytes there is room for four units, so the single character is followed by its end
    // mark.
    cpcvt(CP_SEL_UNICODE, wide, CP_SEL_DOS, "\x82", 8);
    EXPECT_EQ(wide[0], 0x00E9);
    EXPECT_EQ(wide[1], 0);
    char out[8];
    std::memset(out, 'x', sizeof out);
    const char16_t src[] = u"\u0141\u00E9";
    cpcvt(CP_SEL_DOS, out, CP_SEL_UNICODE, src, 8);
    EXPECT_EQ(std::string(out), "L\x82");
    std::memset(out, 'x', sizeof out);
    // Two characters fill both bytes, leaving the third byte as it was. DOS 0x9E is the
    // multiplication sign, 0xD7 in the Windows page.
    cpcvt(CP_SEL_WINDOWS, out, CP_SEL_DOS, "\x82\x9E", 2);
    EXPECT_EQ(out[0], '\xE9');
    EXPECT_EQ(out[1], '\xD7');
    EXPECT_EQ(out[2], 'x');
    // A selector that is no known code page is refused with null.
    EXPECT_EQ(cpcvt(7, out, CP_SEL_DOS, "a", 2), nullptr);
}

// Every code of 0x80-0xFF against iconv's table of the code page.
std::vector<u16> iconv_table(const std::string& code_page) {
    testsupport::TempDir dir;
    std::vector<std::uint8_t> bytes;
    for (int c = 0x80; c <= 0xFF; ++c) bytes.push_back(static_cast<std::uint8_t>(c));
    testsupport::write_file(dir.path() / "in", bytes);
    std::vector<u16> out;
    // One iconv run per byte, so a byte the code page leaves undefined spoils only its own entry.
    for (std::uint8_t b : bytes) {
        testsupport::write_file(dir.path() / "one", {b});
        auto r = testsupport::run({"iconv", "-f", code_page, "-t", "UTF-16LE", (dir.path() / "one").string()});
        // UTF-16LE puts the low byte first and carries no byte order mark, so a good result is
        // exactly two bytes. Anything else is recorded as 0. The casts to unsigned bytes keep a
        // high byte from being sign-extended.
        out.push_back(r.status == 0 && r.out.size() == 2
                          ? static_cast<u16>(static_cast<std::uint8_t>(r.out[0]) | static_cast<std::uint8_t>(r.out[1]) << 8)
                          : u16{0});
    }
    return out;
}

TEST(NativeCodePages, TablesAgreeWithIconv) {
    std::vector<u16> cp850 = iconv_table("CP850");
    for (int c = 0x80; c <= 0xFF; ++c) {
        EXPECT_EQ(Cp8ToUnicode(CP_SEL_DOS, static_cast<u8>(c)), cp850[c - 0x80]) << std::hex << c;
        // The way back must give the same byte, which also shows that no earlier table entry holds
        // the same character.
        EXPECT_EQ(CpUnicodeTo8(CP_SEL_DOS, cp850[c - 0x80]), c) << std::hex << c;
    }
    // Code page 1252 as these tables have it: without the euro sign, Z with
    // caron, z with caron; and "_" where the code page has nothing.
    std::vector<u16> cp1252 = iconv_table("CP1252");
    for (int c = 0x80; c <= 0xFF; ++c) {
        u16 want = cp1252[c - 0x80];
        if (c == 0x80 || c == 0x8E || c == 0x9E || want == 0) want = '_';
        // Only this direction is compared: several bytes become "_", which converts back to 0x5F
        // and not to the byte it came from.
        EXPECT_EQ(Cp8ToUnicode(CP_SEL_WINDOWS, static_cast<u8>(c)), want) << std::hex << c;
    }
}

}  // namespace
