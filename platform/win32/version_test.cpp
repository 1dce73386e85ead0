/*
 * Checks the reported version for several configured systems, the per-thread last error and the
 * debug output buffer. The version cases rewrite machine.ini and reset the state each time, while
 * the other tests need no machine.
 */
#include "win32_fixture.h"

#include <thread>

namespace {

using namespace win32test;

// Gives these tests a suite name of their own over the shared fixture.
class Version : public Win32Machine {};

TEST_F(Version, ReportsTheMachinesSystem) {
    struct Case {
        const char* ini;
        DWORD major, minor, build, platform;
        const char* csd;
    } cases[] = {
        {"", 4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 3"},
        {"version = 4.0.1381\nservice_pack = 0\n", 4, 0, 1381, VER_PLATFORM_WIN32_NT, ""},
        {"version = 5.0.2195\nservice_pack = 1\n", 5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 1"},
        {"platform = win95\nversion = 4.0.950\n", 4, 0, 0x040003B6, VER_PLATFORM_WIN32_WINDOWS, ""},
        {"platform = win98\nversion = 4.10.1998\n", 4, 10, 0x040A07CE, VER_PLATFORM_WIN32_WINDOWS, ""},
    };
    for (const Case& c : cases) {
        // Replaces the fixture's file entirely, so the first case, with nothing under [system],
        // tests the defaults.
        std::ofstream(dir_.path() / "machine.ini", std::ios::binary) << "[system]\n" << c.ini;
        // Forces the rewritten file to be loaded by the next call.
        win32::ResetForTests();
        OSVERSIONINFOA v{};
        v.dwOSVersionInfoSize = sizeof v;
        ASSERT_TRUE(GetVersionExA(&v)) << c.ini << win32::MachineLoadError();
        EXPECT_EQ(v.dwMajorVersion, c.major) << c.ini;
        EXPECT_EQ(v.dwMinorVersion, c.minor) << c.ini;
        EXPECT_EQ(v.dwBuildNumber, c.build) << c.ini;
        EXPECT_EQ(v.dwPlatformId, c.platform) << c.ini;
        EXPECT_STREQ(v.szCSDVersion, c.csd) << c.ini;
    }
    OSVERSIONINFOA v{};
    // One byte short is enough to be refused.
    v.dwOSVersionInfoSize = sizeof v - 1;
    EXPECT_FALSE(GetVersionExA(&v));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(LastError, IsPerThread) {
    SetLastError(5);
    // Not 0, so the 0 expected below must come from the new thread's own fresh value.
    DWORD other = 1;
    std::thread([&] {
        other = GetLastError();
        // Must not disturb the 5 that the outer thread stored.
        SetLastError(87);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(DebugOutput, IsCapturedUntilCleared) {
    // Empties the capture, so output from earlier tests cannot appear here.
    win32::OutputDebugStringCapture(true);
    OutputDebugStringA("kxLibOpen ...");
    // A null string adds nothing to the captured text.
    OutputDebugStringA(nullptr);
    OutputDebugStringA("\n");
    EXPECT_STREQ(win32::OutputDebugStringCapture(false), "kxLibOpen ...\n");
    // Passing true returns the text and then clears it; the call before, with false, left it in
    // place.
    EXPECT_STREQ(win32::OutputDebugStringCapture(true), "kxLibOpen ...\n");
    EXPECT_STREQ(win32::OutputDebugStringCapture(false), "");
    // A long run keeps the most recent output, bounded.
    std::string line(1000, 'x');
    line += "\n";
    // 3000 lines of 1001 bytes are 3,003,000 bytes, well beyond the 1,048,576 allowed, so older
    // text must be dropped.
    for (int i = 0; i < 3000; ++i) OutputDebugStringA(line.c_str());
    OutputDebugStringA("last");
    std::string all = win32::OutputDebugStringCapture(true);
    EXPECT_LE(all.size(), 1u << 20);
    EXPECT_EQ(all.substr(all.size() - 4), "last");
}

}  // namespace
