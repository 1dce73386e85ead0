/*
 * Exercises the window table, the call log and the session count against the fixture's temporary
 * machine. Some tests go through registration, while others write the table or the configuration
 * by hand to reach states that registration cannot produce.
 */
#include "win32/user.h"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "win32_fixture.h"

namespace {

using win32test::Win32Machine;

TEST_F(Win32Machine, TopWindowsAreFoundByClassAndTitle) {
    EXPECT_EQ(FindWindowA("KXArdentix", nullptr), nullptr);
    HWND w = win32::RegisterTopWindow("KXArdentix", "Ardentix 3.0");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(FindWindowA("KXArdentix", nullptr), w);
    EXPECT_EQ(FindWindowA("KXArdentix", "Ardentix 3.0"), w);
    EXPECT_EQ(FindWindowA("KXArdentix", "Other"), nullptr);
    // A null class leaves the title to decide.
    EXPECT_EQ(FindWindowA(nullptr, "Ardentix 3.0"), w);
    win32::UnregisterTopWindow(w);
    EXPECT_EQ(FindWindowA("KXArdentix", nullptr), nullptr);
}

TEST_F(Win32Machine, WindowsOfEndedProcessesDoNotCount) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Needed before the search: an ended child that has not been waited for still answers signal 0
    // and would count as alive.
    waitpid(child, nullptr, 0);
    // Registration would have created this folder; writing the table directly does not.
    std::filesystem::create_directories(dir_.path() / "state");
    std::ofstream(dir_.path() / "state/windows") << "KXArdentix\tgone\t" << child << "\n";
    EXPECT_EQ(FindWindowA("KXArdentix", nullptr), nullptr);
}

TEST_F(Win32Machine, DiskAdministratorNeedsBothNames) {
    // The fixture's configuration does not mention the window, so it starts out closed.
    EXPECT_EQ(FindWindowA("fdFrame", "Disk Administrator"), nullptr);
    std::string ini = (dir_.path() / "machine.ini").string();
    std::ifstream in(ini);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // The 9 is the length of "[system]\n", so the new key lands directly under its section
    // heading.
    text.replace(text.find("[system]\n"), 9, "[system]\ndisk_administrator = 1\n");
    std::ofstream(ini, std::ios::trunc) << text;
    // Drops the loaded machine; without this the next search would still use the old
    // configuration.
    win32::ResetForTests();
    EXPECT_NE(FindWindowA("fdFrame", "Disk Administrator"), nullptr);
    EXPECT_EQ(FindWindowA("fdFrame", "Other Title"), nullptr);
    EXPECT_EQ(FindWindowA("OtherClass", "Disk Administrator"), nullptr);
}

TEST_F(Win32Machine, BringingToFrontIsRecorded) {
    HWND w = win32::RegisterTopWindow("KXArdentix", "x");
    EXPECT_TRUE(SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE));
    SetActiveWindow(w);
    auto calls = win32::RecordedWindowCalls();
    ASSERT_EQ(calls.size(), 2u);
    // 0x43 is SWP_SHOWWINDOW 0x40, SWP_NOMOVE 0x02 and SWP_NOSIZE 0x01 together.
    EXPECT_EQ(calls[0], "SetWindowPos " + std::to_string(getpid()) + " HWND_TOP 0x43");
    EXPECT_EQ(calls[1], "SetActiveWindow " + std::to_string(getpid()));
    win32::UnregisterTopWindow(w);
}

TEST_F(Win32Machine, SessionsComeFromTheMachine) {
    // Starting from 9 shows that both counts are really written. The fixture sets no session
    // count, so 1 is the default.
    DWORD read = 9, total = 9;
    EXPECT_EQ(NetSessionEnum(nullptr, nullptr, nullptr, 1, nullptr, 1, &read, &total, nullptr), NERR_Success);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(total, 1u);
}

}  // namespace
