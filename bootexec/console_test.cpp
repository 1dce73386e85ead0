#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bootexec/console.h"
#include "bootexec_fixture.h"

namespace {

using namespace bootexectest;

class NativeConsole : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        make("fat");
    }
    // Rewrites the machine's clock line; the next reset loads it.
    void SetClockSpeed(int speed) {
        std::filesystem::path ini = folder_ / "machine.ini";
        std::ifstream in(ini, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        std::size_t at = text.find("clock = ");
        ASSERT_NE(at, std::string::npos);
        std::size_t end = text.find('\n', at);
        text.replace(at, end - at, speed == 1 ? "clock = real" : "clock = 1999-06-01 12:00:00 x" + std::to_string(speed));
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    }
    std::vector<int> keys(const std::string& script, int reads) {
        setenv("NTSIM_KEYS", script.c_str(), 1);
        nt::testing::ResetForTests();
        EXPECT_EQ(kxNtOpenKeyboard(), nt::STATUS_SUCCESS);
        std::vector<int> got;
        for (int i = 0; i < reads; ++i) got.push_back(kxNtGetch());
        kxNtCloseKeyboard();
        return got;
    }
};

TEST_F(NativeConsole, KeysBecomeCharacters) {
    struct Case {
        const char* what;
        const char* script;
        std::vector<int> expect;
    } cases[] = {
        {"Shift held gives the upper case, released the lower", "A a", {'A', 'a'}},
        {"Shift and a digit", "! 1", {'!', '1'}},
        {"Enter, Esc, Backspace, Tab", "enter esc backspace tab", {13, 27, 8, ' '}},
        {"Alt with pad 6 and pad 5 gives 65", "+38 +4D -4D +4C -4C -38", {65}},
        {"Alt with the digit row", "+38 +02 -02 +0B -0B -38", {10}},
        {"Alt alone gives nothing; the read goes on", "+38 -38 z", {'z'}},
        {"Alt held and a letter ends the read", "+38 +1E -1E -38 q", {-1, 'q'}},
        {"an arrow key gives nothing", "+E048 -E048 b", {'b'}},
        {"the right Shift is no Shift key", "+36 c", {-1, 'c'}},
        {"Ctrl is consumed", "+1D d", {'d'}},
        {"many Alt digits stay bounded", "+38 +49 -49 +49 -49 +49 -49 +49 -49 +49 -49 +49 -49 +49 -49 +49 -49 +49 -49 "
                                          "+49 -49 +49 -49 -38",
         {ALT_CODE_MAX}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys(c.script, static_cast<int>(c.expect.size())), c.expect) << c.what;
}

TEST_F(NativeConsole, AKeyWaitWithATimeOut) {
    // No key within five seconds: twenty dots, a line feed, no key. The key
    // waits a machine day: at a thousandfold clock a loaded host's late
    // wake-ups would otherwise bring it inside the wait.
    setenv("NTSIM_KEYS", "@86400000 x", 1);
    nt::testing::ResetForTests();
    ASSERT_EQ(kxNtOpenKeyboard(), nt::STATUS_SUCCESS);
    EXPECT_EQ(kxNtKbhit(5000, '.'), 0);
    EXPECT_EQ(nt::testing::ScreenTranscript(), std::string(20, '.') + "\n");
    kxNtCloseKeyboard();

    // A key after a second stops the dots early. On the real clock, so the
    // waiter thread has time to start before the five seconds are counted.
    SetClockSpeed(1);
    setenv("NTSIM_KEYS", "@1000 x", 1);
    nt::testing::ResetForTests();
    kbhit = 0;
    ASSERT_EQ(kxNtOpenKeyboard(), nt::STATUS_SUCCESS);
    EXPECT_EQ(kxNtKbhit(5000, '.'), 1);
    std::string screen = nt::testing::ScreenTranscript();
    EXPECT_LT(screen.size(), 21u) << screen;
    EXPECT_EQ(screen.back(), '\n');
    kxNtCloseKeyboard();

    // A time-out of 0: at once, only the line feed.
    nt::testing::ResetForTests();
    kbhit = 0;
    ASSERT_EQ(kxNtOpenKeyboard(), nt::STATUS_SUCCESS);
    EXPECT_EQ(kxNtKbhit(0, '.'), 0);
    EXPECT_EQ(nt::testing::ScreenTranscript(), "\n");
}

TEST_F(NativeConsole, ReadingAClosedKeyboardAndLongTexts) {
    EXPECT_EQ(kxNtKbdOpen(), 0);
    EXPECT_EQ(kxNtGetch(), -1);
    ntGetAnyKey();
    EXPECT_EQ(nt::testing::ScreenTranscript(), "Keyboard not open for reading" "Keyboard not open for reading");

    nt::testing::ResetForTests();
    std::string longText(5000, 'x');
    EXPECT_EQ(kxPrintf("%s", longText.c_str()), 0);
    EXPECT_EQ(nt::testing::ScreenTranscript(), std::string(4091, 'x'));
    nt::testing::ResetForTests();
    ShowStr("100% \xE9t\xE9\n");
    EXPECT_EQ(nt::testing::ScreenTranscript(), "100% \xC3\xA9t\xC3\xA9\n");
}

TEST_F(NativeConsole, AnyKeyWaitsForARelease) {
    setenv("NTSIM_KEYS", "+2A +1E -1E -2A k", 1);
    nt::testing::ResetForTests();
    ASSERT_EQ(kxNtOpenKeyboard(), nt::STATUS_SUCCESS);
    ntGetAnyKey();  // up to the release of "a"
    EXPECT_EQ(kxNtGetch(), 'k');  // the Shift release went by; "k" is plain
}

}  // namespace
