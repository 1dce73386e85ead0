// Pieces of the disk library that need no machine: the system-error table,
// the debug printer, the switch reader and the geometry override.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxswitch.h"
#include "kxdebug_cr.h"
#include "kxdisk_usg.h"
#include "win32/win32.h"

namespace {

// Each pair is a system error and its engine code. The last three pairs show codes without an
// entry of their own, which come back with 10000 added: 5 becomes 10005.
TEST(ConvertOsErr, TableOfSystemErrors) {
    struct Case {
        u32 system;
        KXRESULT engine;
    };
    for (Case c : {Case{0, 0}, Case{1, 702}, Case{6, 702}, Case{15, 702}, Case{87, 702}, Case{111, 702},
                   Case{117, 702}, Case{19, 41}, Case{21, 44}, Case{142, 44}, Case{23, 45}, Case{27, 48},
                   Case{29, 49}, Case{88, 49}, Case{30, 50}, Case{31, 51}, Case{33, 53}, Case{108, 53},
                   Case{119, 40}, Case{167, 27}, Case{5, 10005}, Case{2, 10002}, Case{124, 10124}})
        EXPECT_EQ(kxConvertOsErr(c.system), c.engine) << "system error " << c.system;
}

// The trace prints both numbers in hexadecimal: 31 is 1F, and its engine code 51 is 33.
TEST(ConvertOsErr, Traces) {
    win32::OutputDebugStringCapture(true);
    kxConvertOsErr(31);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(true)).find("\nOS Error 1F converted to 33"),
              std::string::npos);
}

class DebugPrinter : public ::testing::Test {
protected:
    // The debug flag is global, so it is cleared here even if a test stops halfway.
    void TearDown() override { kxDisableDebugMessages(); }
};

// Three lines are printed before, during and after the flag is on. Standard error gets only the
// middle one, while the debugger capture gets all three.
TEST_F(DebugPrinter, DebuggerAlwaysStandardErrorOnlyWithTheFlag) {
    win32::OutputDebugStringCapture(true);
    testing::internal::CaptureStderr();
    // The return value is the number of characters printed: "one 1" and the line feed make 6.
    EXPECT_EQ(dprintf("one %d\n", 1), 6);
    kxEnableDebugMessages("/DBG");
    EXPECT_TRUE(gulKxFlags & KXF_DEBUG_STDERR);
    dprintf("two\n");
    kxDisableDebugMessages();
    dprintf("three\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "two\n");
    EXPECT_EQ(std::string(win32::OutputDebugStringCapture(true)), "one 1\ntwo\nthree\n");
}

// The return value reports the length after the cut, not the 5000 characters asked for, and agrees
// with what the debugger received.
TEST_F(DebugPrinter, LongLineIsCutTo2047Characters) {
    std::string big(5000, 'x');
    win32::OutputDebugStringCapture(true);
    EXPECT_EQ(dprintf("%s", big.c_str()), 2047);
    EXPECT_EQ(std::string(win32::OutputDebugStringCapture(true)).size(), 2047u);
}

// The worst case for growth: 2047 line feeds become 4094 characters, more than the 2048-byte
// buffer holds, so the text has to be converted in pieces.
TEST(DebugCarriageReturns, BoundedForAFullLineOfLineFeeds) {
    std::string lfs(2047, '\n');
    char out[2048];
    std::string all;
    std::size_t done = 0;
    while (done < lfs.size()) {
        std::size_t written = 0;
        // Each call gets the rest of the text and the character just before it, so the function
        // can tell whether a leading line feed already has its carriage return. At the start there
        // is none, hence the null character.
        std::size_t used = kxInsertCarriageReturns(lfs.data() + done, lfs.size() - done, done ? lfs[done - 1] : '\0',
                                                   out, sizeof out, &written);
        // A call that consumed nothing would keep this loop running forever, so the test stops at
        // once.
        ASSERT_GT(used, 0u);
        // The output has to stay strictly below the buffer size, which leaves one byte unused.
        ASSERT_LT(written, sizeof out);
        all.append(out, written);
        done += used;
    }
    EXPECT_EQ(all.size(), 2 * 2047u);
    for (std::size_t i = 0; i < all.size(); i += 2) ASSERT_EQ(all.substr(i, 2), "\r\n");
}

// A line feed gets a carriage return unless one stands right before it, either in the text or as
// the last character of the previous piece. The two cases with the same text "\nx" differ only in
// that previous character.
TEST(DebugCarriageReturns, ExistingCarriageReturnsKeptAcrossPieces) {
    struct Case {
        std::string text;
        char prev;
        std::string out;
    };
    for (const Case& c : {Case{"a\nb", '\0', "a\r\nb"}, Case{"a\r\nb", '\0', "a\r\nb"}, Case{"\nx", '\r', "\nx"},
                          Case{"\nx", 'y', "\r\nx"}}) {
        char out[16];
        std::size_t written = 0;
        EXPECT_EQ(kxInsertCarriageReturns(c.text.data(), c.text.size(), c.prev, out, sizeof out, &written),
                  c.text.size());
        EXPECT_EQ(std::string(out, written), c.out);
    }
    // A "\r\n" pair never splits so that the piece would need a byte it has not.
    char small[3];
    // "a\n" would need three characters, which is the whole buffer and breaks the strict bound.
    // The call therefore takes only the "a" and leaves the line feed for the next call, instead of
    // writing a lone carriage return.
    std::size_t written = 0;
    EXPECT_EQ(kxInsertCarriageReturns("a\n", 2, '\0', small, sizeof small, &written), 1u);
    EXPECT_EQ(std::string(small, written), "a");
}

// Owns the strings and the pointer array handed to the engine, because kxSetEngineArgs keeps the
// pointers themselves.
class Switches : public ::testing::Test {
protected:
    std::vector<std::string> args;
    std::vector<char*> argv;
    void set(std::vector<std::string> a) {
        // The strings must be in their final place before their addresses are taken, so args is
        // filled completely before argv is built.
        args = std::move(a);
        argv.clear();
        for (auto& s : args) argv.push_back(s.data());
        kxSetEngineArgs(static_cast<int>(argv.size()), argv.data());
    }
    // Detaches the engine from argv before the fixture's vectors are destroyed.
    void TearDown() override { kxSetEngineArgs(0, nullptr); }
};

// Covers case, both switch characters, prefix matching, the skipped program entry and switches
// that take the following argument as their value.
TEST_F(Switches, MatchingRules) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
        u32 withValue;
        KXRESULT result;
        const char* found;  // null: nothing
    };
    for (const Case& c : {
             Case{{"prog", "/DBG"}, "DBG", 0, 0, "/DBG"},
             Case{{"prog", "-dbgfile"}, "DBG", 0, 0, "-dbgfile"},
             Case{{"prog", "/dbg=x.txt"}, "DBG", 0, 0, "/dbg=x.txt"},
             Case{{"prog", "DBG"}, "DBG", 0, 0, nullptr},
             Case{{"/DBG"}, "DBG", 0, 0, nullptr},  // entry 0 is the program
             Case{{"prog", "/IPE", "-ipe2"}, "IPE", 0, 0, "-ipe2"},  // the last match wins
             Case{{"prog", "/PAM", "4096"}, "PAM", SWITCH_WITH_VALUE, 0, "4096"},
             Case{{"prog", "/PAM"}, "PAM", SWITCH_WITH_VALUE, KX_ERR_BAD_ARGUMENT, nullptr},
         }) {
        set(c.args);
        // A pointer that is neither null nor a real argument shows that the function itself clears
        // the result when nothing is found.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(kxCheckForSwitch(c.name, &out, c.withValue), c.result) << c.args.back();
        if (c.found)
            EXPECT_STREQ(out, c.found);
        else
            EXPECT_EQ(out, nullptr) << c.args.back();
    }
}

// Without a list the search reports the unsplit flag instead: 0 when it is clear, and 1 when a
// command-line string still waits to be split.
TEST_F(Switches, NoArgumentListFindsNothing) {
    kxSetEngineArgs(0, nullptr);
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(kxCheckForSwitch("DBG", &out, 0), 0u);
    EXPECT_EQ(out, nullptr);
    gulCmdLineFlags |= CMDLINE_UNSPLIT;
    EXPECT_EQ(kxCheckForSwitch("DBG", &out, 0), 1u) << "an unsplit string is pending";
    // The fixture's TearDown clears only the argument-list flag, so this one has to be removed
    // here or it would leak into later tests.
    gulCmdLineFlags &= ~CMDLINE_UNSPLIT;
}

// The digit after "/USG=" is the disk number plus one, so "/USG=1" speaks of disk 0 and "/USG=2"
// of disk 1.
TEST(UsgOverride, ParsingIsBoundedAndOnlyTheFirstArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        int disk;
        bool applies;
        UsgGeometry g;
    };
    // The refused cases cover a number missing or too many, zero, 65536 as the first value over
    // the limit, trailing text and excess length. The maximum of 65535 is accepted.
    for (const Case& c : {
             Case{{"p", "/USG=1,1000,64,63"}, 0, true, {1000, 64, 63}},
             Case{{"p", "/usg=2,500,255,63"}, 1, true, {500, 255, 63}},
             Case{{"p", "/USG=2,500,255,63"}, 0, false, {}},
             Case{{"p", "/USG=3,1,1,1", "/USG=1,1000,64,63"}, 0, false, {}},  // the first hides the second
             Case{{"p", "/USG=1,1000,64"}, 0, false, {}},
             Case{{"p", "/USG=1,1000,64,63,9"}, 0, false, {}},
             Case{{"p", "/USG=1,0,64,63"}, 0, false, {}},
             Case{{"p", "/USG=1,65536,64,63"}, 0, false, {}},
             Case{{"p", "/USG=1,1000,64,63x"}, 0, false, {}},
             Case{{"p", "/USG=1,00000000001000,64,63"}, 0, false, {}},  // over 19 characters
             Case{{"p", "/USG=1,65535,65535,6553"}, 0, true, {65535, 65535, 6553}},
             Case{{"p", "/USG=1"}, 0, false, {}},
         }) {
        // Copied because argv needs writable strings and the case is const.
        std::vector<std::string> a = c.args;
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        UsgGeometry g{};
        EXPECT_EQ(kxUsgOverride(static_cast<int>(argv.size()), argv.data(), c.disk, &g), c.applies) << a.back();
        if (c.applies) {
            EXPECT_EQ(g.cylinders, c.g.cylinders);
            EXPECT_EQ(g.heads, c.g.heads);
            EXPECT_EQ(g.sectorsPerTrack, c.g.sectorsPerTrack);
        }
    }
}

}  // namespace
