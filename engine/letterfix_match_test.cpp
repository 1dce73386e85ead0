/*
 * Checks the drive letter rules on strings in memory, without files or registry. Find runs
 * FindLetterReference over a string through FromString, so the table cases and the window tests go
 * through the same search as real files. The remaining tests cover the report callback, file kinds
 * and name patterns, and the registry functions. The searches look for C, and the registry rows
 * change C to D.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/letterfix.h"

namespace {

// Behaves like a file reader: a short count at the end of the text and 0 past it, which ends the
// search.
u32 FromString(void* context, u64 offset, u8* buffer, u32 size) {
    const auto* s = static_cast<const std::string*>(context);
    if (offset >= s->size()) return 0;
    const u32 n = static_cast<u32>(std::min<u64>(size, s->size() - offset));
    std::memcpy(buffer, s->data() + offset, n);
    return n;
}

s64 Find(const std::string& text, int kind, u64 start = 0) {
    // The cast is needed only because the context is a plain void pointer; FromString does not
    // change the string.
    return FindLetterReference(FromString, const_cast<std::string*>(&text), kind, start, 'C', nullptr, nullptr);
}

struct Case {
    const char* name;
    std::string text;
    int kind;
    s64 found;  // offset of the first legal match, -1 none
};

// googletest picks this up to print a failing case by its name instead of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LetterReference : public testing::TestWithParam<Case> {};

TEST_P(LetterReference, FirstLegalMatch) { EXPECT_EQ(Find(GetParam().text, GetParam().kind), GetParam().found); }

// Several cases come in pairs that differ in one condition. A letter before "C:\" rules it out in
// an INI file but not in a batch file, and after '@' a registry file needs the doubled backslash.
// In the last case both C's are merely possible matches, so the result is -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LetterReference,
    testing::Values(Case{"IniAfterEquals", "SYSDIR=C:\\WINNT", LF_KIND_INI, 7},
                    Case{"IniLetterBeforeIsNoMatch", "X=XC:\\DIR", LF_KIND_INI, -1},
                    Case{"BatLetterBeforeIsLegal", "XC:\\DIR", LF_KIND_BAT, 1},
                    Case{"BatAfterSemicolon", "SET PATH=%PATH%;C:\\BIN", LF_KIND_BAT, 16},
                    Case{"BatDriveAlone", "echo\r\nC:\r\n", LF_KIND_BAT, 6},
                    Case{"LowerCaseLetter", "x=c:\\tools", LF_KIND_INI, 2},
                    Case{"InfQuoted", "path=\"C:\\X\"", LF_KIND_INF, 6},
                    Case{"InfHspIsNeverChanged", "HSP \"C:\\X\"", LF_KIND_INF, -1},
                    Case{"IniSection", "[C:\\DIR]", LF_KIND_INI, 1},
                    Case{"RegDoubleBackslash", "\"x\"=@C:\\\\WINNT", LF_KIND_REG, 5},
                    Case{"RegSingleBackslashAfterAt", "\"x\"=@C:\\WINNT", LF_KIND_REG, -1},
                    Case{"SysLastDrive", "LASTDRIVE=C\r\n", LF_KIND_SYS, 10},
                    Case{"SysPathAtTheStart", "C:\\DOS", LF_KIND_SYS, 0},
                    Case{"OtherLetterOrColonAfter", "D:\\X C:: C:", LF_KIND_INI, -1}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A match whose neighbours lie in the next window, or the one before.
TEST(LetterReference, AcrossTheWindowEnd) {
    // Windows start at multiples of 4096 here. At 4093 the third byte after the letter falls in
    // the next window, at 4095 all three do, and at 4096 and 4097 bytes before the letter lie in
    // the previous one.
    for (std::size_t at : {4093u, 4094u, 4095u, 4096u, 4097u, 8191u}) {
        std::string text(at, 'x');
        // The filler is a letter and would rule the match out, so a blank goes in front of the C.
        text[at - 1] = ' ';
        text += "C:\\DIR";
        EXPECT_EQ(Find(text, LF_KIND_INI), static_cast<s64>(at)) << at;
        // Starting one byte past the match shifts the windows and must find nothing more.
        EXPECT_EQ(Find(text, LF_KIND_INI, at + 1), -1) << at;
    }
    // The blank is at 4100, the C at 4101 and the colon ends the text, so the byte after the colon
    // is one of the zeros in the buffer.
    std::string end(4100, 'x');
    end += " C:";
    EXPECT_EQ(Find(end, LF_KIND_BAT), 4101) << "bytes past the end read as 0";
}

TEST(LetterReference, EveryMatchIsReported) {
    const std::string text = "A=XC:\\ B=C:\\X";
    std::vector<std::pair<u64, bool>> seen;
    auto report = [](void* c, u64 offset, bool legal, const u8*) {
        static_cast<std::vector<std::pair<u64, bool>>*>(c)->push_back({offset, legal});
    };
    EXPECT_EQ(FindLetterReference(FromString, const_cast<std::string*>(&text), LF_KIND_INI, 0, 'C', report, &seen), 9);
    // "XC:" is no match at all; "=C:" is legal.
    EXPECT_EQ(seen, (std::vector<std::pair<u64, bool>>{{9, true}}));
    // The bracket before the first C makes it possible but not legal, so the search reports offset
    // 3 and goes on to the legal match at 9.
    const std::string possible = "A=(C:\\ B=C:\\";
    seen.clear();
    FindLetterReference(FromString, const_cast<std::string*>(&possible), LF_KIND_INI, 0, 'C', report, &seen);
    EXPECT_EQ(seen, (std::vector<std::pair<u64, bool>>{{3, false}, {9, true}}));
}

TEST(LetterFixNames, KindsAndPatterns) {
    EXPECT_EQ(LetterFixFileKind("SYSTEM.INI"), LF_KIND_INI);
    EXPECT_EQ(LetterFixFileKind("CONFIG.SYS"), LF_KIND_SYS);
    // Only the last extension decides.
    EXPECT_EQ(LetterFixFileKind("X.INI.BAT"), LF_KIND_BAT);
    EXPECT_EQ(LetterFixFileKind("README"), LF_KIND_OTHER);
    const std::vector<std::string> p = {"*.INI", "WPUS.DTT"};
    EXPECT_TRUE(LetterFixPatternMatches(p, "WIN.INI"));
    EXPECT_TRUE(LetterFixPatternMatches(p, "WPUS.DTT"));
    EXPECT_FALSE(LetterFixPatternMatches(p, "X.INI.OLD")) << "a name ending otherwise";
    // A pattern without '*' must equal the whole name, not just its end.
    EXPECT_FALSE(LetterFixPatternMatches(p, "XWPUS.DTT"));
}

// Runs each text through both functions. "C: drive" counts as a reference yet comes back
// unchanged, because only a text that is just the drive, or a drive followed by a backslash, is
// rewritten. In the row with two paths both are changed, each keeping its case.
TEST(LetterFixRegistry, WhatRefersAndHowItChanges) {
    struct Row {
        std::string text;
        bool refers;
        std::string changed;
    };
    for (const Row& r : {Row{"c:\\program files\\tool", true, "d:\\program files\\tool"},
                         Row{"C:", true, "D:"}, Row{"c:", true, "d:"},
                         Row{"C: drive", true, "C: drive"},
                         Row{"%SystemRoot%;C:\\BIN;c:\\x", true, "%SystemRoot%;D:\\BIN;d:\\x"},
                         Row{"C:X", false, "C:X"}, Row{"ABC", false, "ABC"}, Row{"E:\\", false, "E:\\"}}) {
        EXPECT_EQ(RegistryTextRefers(r.text, 'C'), r.refers) << r.text;
        EXPECT_EQ(ReplaceRegistryLetter(r.text, 'C', 'D'), r.changed) << r.text;
    }
}

}  // namespace
