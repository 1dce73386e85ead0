/*
 * Tests code-page conversion, upper-casing and comparison, then the clock functions. The table
 * tests walk whole byte and UCS-2 ranges and take the expected value from the host's iconv, while
 * the conversion and case tests compare with results written out by hand. Many destinations are
 * filled with a marker such as 0xEE first, so that a missing write and a write too far both show.
 * The clock tests change process-wide state, the bound clock source and TZ, and put it back,
 * because the last test reads the host's own clock and zone.
 */
#include "core/codepage.h"
#include "core/kxtime.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The host's iconv, an implementation independent of our tables.
class Iconv {
public:
    // iconv_open takes the target encoding first, hence the order of the parameters. It reports
    // failure as -1 cast to iconv_t, not as null.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        EXPECT_NE(cd_, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    }
    ~Iconv() { iconv_close(cd_); }
    // The converted bytes, or nothing when the input has no mapping.
    std::optional<std::string> operator()(const std::string& in) const {
        // A call without buffers resets the descriptor, so state left by a rejected input cannot
        // colour the next conversion; one descriptor serves thousands of them here.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // iconv wants a non-const input pointer and moves it, so it works on a copy. The callers
        // pass one character at a time, for which 16 output bytes are ample.
        std::string src = in, out(16, '\0');
        char* ip = src.data();
        char* op = out.data();
        size_t il = src.size(), ol = out.size();
        // Input left over counts as a failure too, so a result stands for the whole input.
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return {};
        // ol is the room still free: one UTF-16 unit leaves 14 of the 16 bytes, and the string
        // shrinks to 2.
        out.resize(out.size() - ol);
        return out;
    }

private:
    iconv_t cd_;
};

// Low byte first, as UTF-16LE asks: U+20AC becomes AC 20.
std::string unitBytes(char16_t u) { return std::string{char(u & 0xFF), char(u >> 8)}; }

// The bytes go through u8 because a signed char of 0xAC would be sign-extended and fill the high
// byte with ones.
char16_t bytesUnit(const std::string& s) {
    return static_cast<char16_t>(static_cast<u8>(s[0]) | static_cast<u8>(s[1]) << 8);
}

// The five bytes 1252 leaves undefined stand for the C1 controls.
bool undefinedIn1252(int b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

TEST(CodePageTables, EveryByteToUcs2MatchesIconv) {
    const Iconv oem("UTF-16LE", "CP437"), ansi("UTF-16LE", "CP1252");
    // Byte 0 is left out because it ends the source string.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const u8 src[2] = {static_cast<u8>(b), 0};
        char16_t dst[2] = {0xFFFF, 0xFFFF};
        // The length counts destination bytes, not characters: 4 bytes are two units, the
        // converted character and the zero checked below.
        cpcvt(CP_KX_UCS2, dst, CP_KX_OEM, src, sizeof dst);
        EXPECT_EQ(dst[0], bytesUnit(*oem(std::string(1, char(b)))));
        EXPECT_EQ(dst[1], 0);

        cpcvt(CP_KX_UCS2, dst, CP_KX_ANSI, src, sizeof dst);
        const auto want = ansi(std::string(1, char(b)));
        // Where iconv has no mapping the byte keeps its own value, so 0x81 must give U+0081. The
        // check after it pins iconv's gaps to exactly the five bytes of undefinedIn1252.
        EXPECT_EQ(dst[0], want ? bytesUnit(*want) : char16_t(b));
        EXPECT_EQ(want.has_value(), !undefinedIn1252(b));

        cpcvt(CP_KX_UCS2, dst, CP_KX_LATIN1, src, sizeof dst);
        EXPECT_EQ(dst[0], char16_t(b));
    }
}

TEST(CodePageTables, EveryUcs2CharacterToBytesMatchesIconv) {
    const Iconv oem("CP437", "UTF-16LE"), ansi("CP1252", "UTF-16LE");
    int oemHits = 0, ansiHits = 0;
    for (u32 u = 1; u <= 0xFFFF; ++u) {
        const char16_t src[2] = {static_cast<char16_t>(u), 0};
        u8 dst[2] = {0xEE, 0xEE};
        // Half a pair is not valid UTF-16 by itself, so iconv is not asked and the default
        // character is expected.
        const bool surrogate = u >= 0xD800 && u <= 0xDFFF;  // iconv wants pairs there

        cpcvt(CP_KX_OEM, dst, CP_KX_UCS2, src, 2);
        auto want = surrogate ? std::nullopt : oem(unitBytes(static_cast<char16_t>(u)));
        // ASSERT ends the test at the first mismatch; a wrong table could otherwise report
        // thousands of characters.
        ASSERT_EQ(dst[0], want ? static_cast<u8>((*want)[0]) : CP_DEFAULT_CHAR) << std::hex << u;
        ASSERT_EQ(dst[1], 0);
        oemHits += want.has_value();

        cpcvt(CP_KX_ANSI, dst, CP_KX_UCS2, src, 2);
        want = surrogate ? std::nullopt : ansi(unitBytes(static_cast<char16_t>(u)));
        // Three outcomes: the byte iconv gives, the same byte for the five C1 controls 1252 leaves
        // open, and the default character for the rest. So U+20AC gives 0x80, U+0081 gives 0x81
        // and U+4E2D gives the default.
        const u8 expected = want                           ? static_cast<u8>((*want)[0])
                            : u < 256 && undefinedIn1252(int(u)) ? static_cast<u8>(u)
                                                                 : CP_DEFAULT_CHAR;
        ASSERT_EQ(dst[0], expected) << std::hex << u;
        ansiHits += want.has_value();
    }
    // Bytes 1 to 255 are each reached from one character in CP437. 1252 has five gaps, which
    // leaves 250. The totals would expose an iconv that maps too little or adds lookalikes.
    EXPECT_EQ(oemHits, 255);
    EXPECT_EQ(ansiHits, 250);
}

TEST(CodePageTables, EveryByteBetweenOemAndAnsiMatchesIconv) {
    const Iconv toOem("CP437", "CP1252"), toAnsi("CP1252", "CP437");
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const u8 src[2] = {static_cast<u8>(b), 0};
        u8 dst[1];
        // A length of 1 leaves no room for a terminator, so dst needs just one byte.
        cpcvt(CP_KX_OEM, dst, CP_KX_ANSI, src, 1);
        auto want = toOem(std::string(1, char(b)));
        EXPECT_EQ(dst[0], want ? static_cast<u8>((*want)[0]) : CP_DEFAULT_CHAR);

        cpcvt(CP_KX_ANSI, dst, CP_KX_OEM, src, 1);
        want = toAnsi(std::string(1, char(b)));
        EXPECT_EQ(dst[0], want ? static_cast<u8>((*want)[0]) : CP_DEFAULT_CHAR);
    }
}

// Sources allocated to their exact length: reading one byte further is an
// ASan report.
template <class T>
std::unique_ptr<T[]> exact(std::initializer_list<T> items) {
    // The count includes the terminator the caller lists, so the heap block ends right behind it.
    auto p = std::make_unique<T[]>(items.size());
    std::copy(items.begin(), items.end(), p.get());
    return p;
}

TEST(CodePageConvert, StopsAtTheSourceTerminatorAndZeroFills) {
    const auto narrow = exact<u8>({'a', 0xE9, 0});   // "aé" in ANSI, "aΘ" in OEM
    const auto wide = exact<char16_t>({u'a', u'é', 0});
    const u32 pages[] = {CP_KX_OEM, CP_KX_ANSI, CP_KX_LATIN1, CP_KX_UCS2};
    for (u32 dstCp : pages)
        for (u32 srcCp : pages) {
            // The loops cover the 16 pairings of the four pages, same page to same page included;
            // the trace names the pair that failed.
            SCOPED_TRACE(testing::Message() << srcCp << " -> " << dstCp);
            u8 dst[64];
            std::memset(dst, 0xEE, sizeof dst);
            // The source page decides the width of the units read, so UCS-2 needs the char16_t
            // array and the other pages share the byte array.
            const void* src = srcCp == CP_KX_UCS2 ? static_cast<const void*>(wide.get())
                                                  : static_cast<const void*>(narrow.get());
            // The length of 40 far exceeds the three source units, so only the terminator can stop
            // the reading. The return value is the destination itself.
            ASSERT_EQ(cpcvt(dstCp, dst, srcCp, src, 40), dst);
            const u32 unit = dstCp == CP_KX_UCS2 ? 2 : 1;
            // Two characters fill 4 bytes in UCS-2 and 2 bytes elsewhere; from there to byte 39
            // zeros are required.
            for (u32 i = 2 * unit; i < 40; ++i) ASSERT_EQ(dst[i], 0) << "byte " << i;
            EXPECT_EQ(dst[40], 0xEE) << "written past the length";
            EXPECT_EQ(dst[0], 'a');
        }
}

struct ConvertCase {
    const char* what;
    u32 dstCp, srcCp;
    std::vector<u8> src;   // terminated
    // Compared as a prefix, so a case lists just the bytes it cares about, usually up to the
    // terminator.
    std::vector<u8> want;  // the first bytes of the destination
};

std::vector<u8> wideBytes(std::u16string s) {
    std::vector<u8> v;
    for (char16_t u : s) {
        v.push_back(static_cast<u8>(u));
        v.push_back(static_cast<u8>(u >> 8));
    }
    v.push_back(0);
    v.push_back(0);
    return v;
}

TEST(CodePageConvert, Cases) {
    // The composite rows hang on what the target page holds: e with U+0301 joins to é, OEM 0x82. S
    // with U+030C joins to Š, which is 0x8A in ANSI but absent from OEM, so there S stays and the
    // mark turns into '_'.
    const ConvertCase cases[] = {
        {"unmapped OEM box character", CP_KX_ANSI, CP_KX_OEM, {'x', 0xC4, 0}, {'x', '_', 0}},
        {"euro sign has no OEM code", CP_KX_OEM, CP_KX_ANSI, {0x80, 'e', 0}, {'_', 'e', 0}},
        {"accented letters move", CP_KX_OEM, CP_KX_ANSI, {0xE4, 0xC9, 0}, {0x84, 0x90, 0}},
        {"Latin-1 source is cased like ANSI", CP_KX_OEM, CP_KX_LATIN1, {0xE9, 0}, {0x82, 0}},
        {"CJK to OEM", CP_KX_OEM, CP_KX_UCS2, wideBytes(u"a\u4E2Db"), {'a', '_', 'b', 0}},
        {"composite checked", CP_KX_OEM, CP_KX_UCS2, wideBytes(u"e\u0301t"), {0x82, 't', 0}},
        {"composite into ANSI", CP_KX_ANSI, CP_KX_UCS2, wideBytes(u"S\u030C"), {0x8A, 0}},
        {"composite the target lacks", CP_KX_OEM, CP_KX_UCS2, wideBytes(u"S\u030C"),
         {'S', '_', 0}},
        {"mark without composite", CP_KX_ANSI, CP_KX_UCS2, wideBytes(u"q\u0301"), {'q', '_', 0}},
        {"low byte into Latin-1", CP_KX_LATIN1, CP_KX_UCS2, wideBytes(u"\u20AC\u00E9"),
         {0xAC, 0xE9, 0}},
        {"Latin-1 widened byte for byte", CP_KX_UCS2, CP_KX_LATIN1, {0x80, 0}, {0x80, 0, 0, 0}},
        {"ANSI widened by the table", CP_KX_UCS2, CP_KX_ANSI, {0x80, 0}, {0xAC, 0x20, 0, 0}},
        {"UCS-2 copied", CP_KX_UCS2, CP_KX_UCS2, wideBytes(u"\u4E2D"), {0x2D, 0x4E, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> dst(16, 0xEE);
        cpcvt(c.dstCp, dst.data(), c.srcCp, c.src.data(), 16);
        EXPECT_EQ(std::vector<u8>(dst.begin(), dst.begin() + c.want.size()), c.want);
    }
}

TEST(CodePageConvert, FullDestinationIsNotTerminated) {
    // An 11-byte label field gets 11 characters and no terminator.
    const char* label = "SYSTEM DISK 1";
    // One byte longer than the field, to catch a terminator written behind it.
    u8 field[12];
    std::memset(field, 0xEE, sizeof field);
    // The label has 13 characters, so the cut at 11 drops the final " 1".
    cpcvt(CP_KX_OEM, field, CP_KX_ANSI, label, 11);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 11), "SYSTEM DISK");
    EXPECT_EQ(field[11], 0xEE);

    // A UCS-2 destination of 514 bytes holds 257 characters.
    const std::string longName(300, 'n');
    std::vector<char16_t> wide(260, 0xEEEE);
    // Units 0 to 256 are filled from the 300 characters and no terminator follows; unit 257 must
    // keep its marker.
    cpcvt(CP_KX_UCS2, wide.data(), CP_KX_ANSI, longName.c_str(), 514);
    EXPECT_EQ(wide[256], u'n');
    EXPECT_EQ(wide[257], 0xEEEE);

    // An odd byte count leaves the half unit alone.
    u8 odd[6];
    std::memset(odd, 0xEE, sizeof odd);
    // Five bytes hold two whole units, 'a' and 'b' in bytes 0 to 3. Byte 4 could take only half of
    // 'c' and keeps its marker.
    cpcvt(CP_KX_UCS2, odd, CP_KX_OEM, "abc", 5);
    EXPECT_EQ(odd[2], 'b');
    EXPECT_EQ(odd[4], 0xEE);
}

TEST(CodePageConvert, UnalignedUcs2Buffers) {
    // With buf aligned to 2, buf + 1 is surely an odd address, so a plain char16_t access there
    // would be misaligned.
    alignas(2) u8 buf[16] = {};
    const auto src = exact<char16_t>({u'Ä', 0});
    cpcvt(CP_KX_UCS2, buf + 1, CP_KX_UCS2, src.get(), 4);  // UBSan checks the alignment
    EXPECT_EQ(buf[1], 0xC4);
    u8 out[2];
    // Here the odd address is the source, so reading is covered as well as writing: Ä comes back
    // as OEM 0x8E.
    cpcvt(CP_KX_OEM, out, CP_KX_UCS2, buf + 1, 2);
    EXPECT_EQ(out[0], 0x8E);
}

TEST(CodePageConvert, UnknownCodePageWritesNothing) {
    u8 dst[4] = {1, 2, 3, 4};
    // An unknown page is refused on either side, destination here and source in the next call,
    // with null as the result.
    EXPECT_EQ(cpcvt(4, dst, CP_KX_OEM, "ab", 4), nullptr);
    EXPECT_EQ(cpcvt(CP_KX_OEM, dst, 7, "ab", 4), nullptr);
    EXPECT_EQ(dst[0], 1);
}

struct UpperCase {
    // The character is a u32, wider than a byte or a UCS-2 unit, so that out-of-range values such
    // as 0x141 and 0x10428 can be passed and must come back unchanged.
    u32 cp, c, want;
};

TEST(CodePageCase, ToUpper) {
    // An OEM letter needs a code at each step: 0x84 goes to ANSI 0xE4, up to 0xC4 and back to OEM
    // 0x8E. Where a step has no code the original byte is returned, not the default character.
    const UpperCase cases[] = {
        {CP_KX_OEM, 0x84, 0x8E},  // ä -> Ä, through ANSI
        {CP_KX_OEM, 0x82, 0x90},  // é -> É
        {CP_KX_OEM, 'q', 'Q'},
        {CP_KX_OEM, '7', '7'},
        {CP_KX_OEM, 0x98, 0x98},  // ÿ: its upper case has no OEM code
        {CP_KX_OEM, 0xE5, 0xE5},  // σ has no ANSI code, so it stays
        {CP_KX_OEM, 0xC4, 0xC4},  // box drawing stays itself, not '_'
        {CP_KX_OEM, 0xE1, 0xE1},  // ß
        {CP_KX_ANSI, 0xE4, 0xC4},
        {CP_KX_ANSI, 0xFF, 0x9F},  // ÿ -> Ÿ
        {CP_KX_ANSI, 0x9A, 0x8A},  // š -> Š
        {CP_KX_ANSI, 0xB5, 0xB5},  // µ: its upper case is not in 1252
        {CP_KX_ANSI, 0xF7, 0xF7},  // ÷
        {CP_KX_LATIN1, 0xE9, 0xC9},
        {CP_KX_ANSI, 0x141, 0x141},  // not a byte
        {CP_KX_UCS2, 0x00FF, 0x0178},
        {CP_KX_UCS2, 0x03C3, 0x03A3},
        {CP_KX_UCS2, 0x0430, 0x0410},
        {CP_KX_UCS2, 0xD801, 0xD801},
        {CP_KX_UCS2, 0x10428, 0x10428},  // beyond UCS-2
    };
    for (const auto& c : cases)
        EXPECT_EQ(cptoupper(c.cp, c.c), c.want) << "page " << c.cp << std::hex << " char " << c.c;
}

struct CompareCase {
    u32 cp;
    const char* a;
    const char* b;
    int n;
    int want;
};

TEST(CodePageCase, CompareOem) {
    // OEM results are the exact difference of the upper-cased characters, with a terminator
    // counting as 0, so "ab" against "abc" gives -67. The literals are split after the hex escape
    // because "\x84b" would take the b as a third hex digit.
    const CompareCase cases[] = {
        {CP_KX_OEM, "abc", "ABD", 100, 'C' - 'D'},
        {CP_KX_OEM, "abc", "ABC", 100, 0},
        {CP_KX_OEM, "ab", "abc", 100, -'C'},  // a ends first: minus b's character
        {CP_KX_OEM, "abc", "ab", 100, 'C'},
        {CP_KX_OEM, "\x84" "b", "\x8E" "B", 100, 0},  // äb / ÄB
        {CP_KX_OEM, "abX", "ABY", 2, 0},
        {CP_KX_OEM, "a", "b", 0, 0},
        {CP_KX_OEM, "\xC4", "\xC5", 100, 0xC4 - 0xC5},  // unmapped characters still differ
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpstrnicmp(c.cp, c.a, c.b, c.n), c.want) << c.a << " / " << c.b << " n " << c.n;
}

TEST(CodePageCase, CompareAnsiAndLatin1GiveTheSign) {
    // Both pages must give the same answers, even for 0xFF against 0x9F: Latin-1 is cased by the
    // ANSI rules, although 0x9F is a control character there.
    for (u32 cp : {CP_KX_ANSI, CP_KX_LATIN1}) {
        const CompareCase cases[] = {
            {cp, "abc", "ABD", 100, -1},
            {cp, "abd", "ABC", 100, 1},
            {cp, "abc", "ABC", 100, 0},
            {cp, "ab", "abc", 100, -1},
            {cp, "abc", "ab", 100, 1},
            {cp, "\xE4" "bc", "\xC4" "BC", 100, 0},  // äbc / ÄBC
            {cp, "\xFF", "\x9F", 100, 0},           // ÿ / Ÿ
            {cp, "abX", "abY", 2, 0},
        };
        for (const auto& c : cases)
            EXPECT_EQ(cpstrnicmp(c.cp, c.a, c.b, c.n), c.want)
                << "page " << cp << " " << c.a << " / " << c.b;
    }
    EXPECT_EQ(cpstricmp(CP_KX_ANSI, "Program Files", "PROGRAM FILES"), 0);
}

TEST(CodePageCase, CompareUcs2) {
    // Upper-casing must reach beyond the byte pages: U+0436 and U+0416 are Cyrillic. As with ANSI,
    // the results below are -1, 0 or 1, not a difference.
    EXPECT_EQ(cpstricmp(CP_KX_UCS2, u"\u0436\u00E9a", u"\u0416\u00C9A"), 0);
    EXPECT_EQ(cpstricmp(CP_KX_UCS2, u"abc", u"ABD"), -1);
    EXPECT_EQ(cpstricmp(CP_KX_UCS2, u"abc", u"AB"), 1);
    EXPECT_EQ(cpstrnicmp(CP_KX_UCS2, u"abX", u"ABY", 2), 0);
}

TEST(CodePageCase, CompareNeverReadsPastTheTerminator) {
    // The pairs are equal apart from case, so the comparison has to walk to both terminators; a
    // difference would end it earlier.
    const auto a = exact<char>({'a', 'b', 0});
    const auto b = exact<char>({'A', 'B', 0});
    const auto wa = exact<char16_t>({u'a', 0});
    const auto wb = exact<char16_t>({u'A', 0});
    for (u32 cp : {CP_KX_OEM, CP_KX_ANSI, CP_KX_LATIN1}) EXPECT_EQ(cpstricmp(cp, a.get(), b.get()), 0);
    EXPECT_EQ(cpstricmp(CP_KX_UCS2, wa.get(), wb.get()), 0);
}

// --- date and time ----------------------------------------------------------

void lastSecondOf1999(KX_LOCAL_TIME* now) { *now = {1999, 12, 5, 31, 23, 59, 58, 759}; }

TEST(KxTime, ReadsTheBoundClock) {
    // The call returns the source bound before, so null here also shows that none was left behind.
    ASSERT_EQ(kxSetClockSource(lastSecondOf1999), nullptr);
    KX_DATE d{};
    KX_TIME t{};
    kxDateGet(&d);
    kxTimeGet(&t);
    // Null unbinds the fixed clock; HostClockIsTheDefault relies on that.
    EXPECT_EQ(kxSetClockSource(nullptr), lastSecondOf1999);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.year, 1999);
    EXPECT_EQ(d.dayOfWeek, 5);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    // 759 milliseconds are cut to 75 hundredths; rounding would give 76.
    EXPECT_EQ(t.hundredths, 75);
}

// Runs with TZ set to a zone, then restores it.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        // The value is copied because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // localtime_r need not look at TZ again by itself, so the C library is told to reread it.
        tzset();
    }
    ~ScopedTz() {
        // An unset TZ differs from an empty one, so a variable that was absent is removed, not set
        // to "".
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(KxTime, UnixTimeInTheHostZone) {
    struct Case {
        const char* tz;
        KX_LOCAL_TIME want;
    };
    // POSIX zones count hours west of Greenwich, so CET-1 lies east and EST5 five hours west. The
    // instant is two seconds before 2000 in UTC.
    const Case cases[] = {
        {"UTC0", {1999, 12, 5, 31, 23, 59, 58, 250}},
        {"CET-1", {2000, 1, 6, 1, 0, 59, 58, 250}},  // one hour east: the new year
        {"EST5", {1999, 12, 5, 31, 18, 59, 58, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTz zone(c.tz);
        KX_LOCAL_TIME got{};
        // The 1250 milliseconds must come back as 250 with the second still 58: whole thousands
        // are dropped, not carried.
        ASSERT_TRUE(kxLocalTimeFromUnix(946684798, 1250, &got));
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
            << got.year << "-" << got.month << "-" << got.day << " " << got.hour << ":"
            << got.minute << ":" << got.second << "." << got.milliseconds << " dow "
            << got.dayOfWeek;
    }
}

TEST(KxTime, HostClockIsTheDefault) {
    // Retried once in case the date turns over between the two readings.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        KX_DATE d{};
        kxDateGet(&d);
        // tm counts months from 0 and years from 1900. One agreeing attempt is enough, and the
        // failure below is reached after two mismatches.
        if (d.day == tm.tm_mday && d.month == tm.tm_mon + 1 && d.year == tm.tm_year + 1900 &&
            d.dayOfWeek == tm.tm_wday)
            return;
    }
    ADD_FAILURE() << "kxDateGet does not follow the host clock";
}

}  // namespace
