// The shutdown privilege, the restart request and the folders the machine
// names, on a machine of machine.ini alone.
#include "machine/restart.h"
#include "testsupport.h"
#include "win32/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace {

// Kept by record_exit in place of a real exit and set back before each test. The 99 is a code that
// no test expects, so a 0 proves that the hook ran.
int exits = 0;
UINT exit_code = 99;
// Unlike the default hook this one returns, so ExitWindowsEx goes on to its own return value and
// the test can look at it.
void record_exit(UINT code) {
    ++exits;
    exit_code = code;
}

class SystemCalls : public testing::Test {
protected:
    void SetUp() override {
        exits = 0;
        exit_code = 99;
        // Installed before any call that could restart, as the default hook would end the test
        // program itself.
        previous_ = win32::SetExitHook(record_exit);
        use("admin = 1\n");
    }
    void TearDown() override {
        win32::SetExitHook(previous_);
        win32::ResetForTests();
    }

    void use(const std::string& system_lines) {
        // The stream is a temporary that closes with this statement, so the file is complete
        // before a call can load it.
        std::ofstream(dir_.path() / "machine.ini", std::ios::binary | std::ios::trunc) << "[system]\n" << system_lines;
        testsupport::use_machine(dir_.path());
        // Drops the machine loaded before, so that the new machine.ini takes effect at the next
        // call.
        win32::ResetForTests();
    }

    // Asks for the shutdown privilege as a program does before it restarts.
    BOOL enable_shutdown(HANDLE token, TOKEN_PRIVILEGES* previous = nullptr) {
        TOKEN_PRIVILEGES tp{};
        tp.PrivilegeCount = 1;
        EXPECT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid));
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        DWORD length = 0;
        // The old state and its length are asked for together or not at all. A TRUE result doesn't
        // mean that the privilege was granted, so callers also look at the last error.
        return AdjustTokenPrivileges(token, FALSE, &tp, previous ? sizeof *previous : 0, previous,
                                     previous ? &length : nullptr);
    }

    testsupport::TempDir dir_;
    win32::ExitHook previous_ = nullptr;
};

TEST_F(SystemCalls, RestartIsRecordedAndEndsTheProgram) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));

    // Held but not yet enabled.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    // The refused call must not have left a restart behind.
    EXPECT_FALSE(machine::pending_restart(dir_.path()));

    TOKEN_PRIVILEGES previous{};
    // A stale error that the call has to clear itself, because success and partial success differ
    // only in the last error.
    SetLastError(12345);
    ASSERT_TRUE(enable_shutdown(token, &previous));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_EQ(previous.PrivilegeCount, 1u);
    // The previous state has no enabled bit, which agrees with the refusal above.
    EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
    EXPECT_EQ(exits, 0);

    // With the privilege enabled the same call now passes, and it runs the hook once with code 0.
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(exit_code, 0u);
    auto reason = machine::pending_restart(dir_.path());
    ASSERT_TRUE(reason);
    // The recorded reason names the program that asked, by its path on the machine.
    EXPECT_NE(reason->find("C:\\ARDENTIX\\win32_tests.exe"), std::string::npos) << *reason;
    EXPECT_NE(reason->find("EWX_REBOOT"), std::string::npos) << *reason;
    EXPECT_TRUE(CloseHandle(token));

    // A fresh start of the layer forgets the enabled privilege.
    win32::ResetForTests();
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    // Still 1 from the first restart, so the refused call didn't run the hook.
    EXPECT_EQ(exits, 1);
}

TEST_F(SystemCalls, WithoutAdministratorTheRestartIsRefused) {
    use("admin = 0\n");
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    // Adjusting returns TRUE even though the user doesn't hold the privilege. Only
    // ERROR_NOT_ALL_ASSIGNED tells that nothing was enabled.
    ASSERT_TRUE(enable_shutdown(token));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(machine::pending_restart(dir_.path()));
    EXPECT_TRUE(CloseHandle(token));
}

TEST_F(SystemCalls, RefusalsOfTheTokenAndShutdownCalls) {
    // Opened without TOKEN_ADJUST_PRIVILEGES, for the case that adjusts without the right.
    HANDLE query_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    HANDLE token = nullptr;
    LUID luid{};
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD expected;
    };
    // No case here enables the privilege, yet shutdown and log-off give ERROR_NOT_SUPPORTED,
    // because ExitWindowsEx checks the flags before the privilege.
    const Case cases[] = {
        {"a privilege NT does not have", [&] { return LookupPrivilegeValueA(nullptr, "SeFlyingPrivilege", &luid); },
         ERROR_NO_SUCH_PRIVILEGE},
        {"another machine's privilege", [&] { return LookupPrivilegeValueA("OTHER", SE_SHUTDOWN_NAME, &luid); },
         ERROR_NOT_SUPPORTED},
        {"a token of another process", [&] { return OpenProcessToken(nullptr, TOKEN_QUERY, &token); },
         ERROR_INVALID_HANDLE},
        {"adjusting without the right", [&] { return enable_shutdown(query_only); }, ERROR_ACCESS_DENIED},
        {"adjusting what is no token", [&] { return enable_shutdown(GetCurrentProcess()); }, ERROR_INVALID_HANDLE},
        {"a shutdown without restart", [&] { return ExitWindowsEx(EWX_SHUTDOWN, 0); }, ERROR_NOT_SUPPORTED},
        {"a log-off", [&] { return ExitWindowsEx(EWX_LOGOFF, 0); }, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so an error left by the one before can't pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.expected) << c.what;
    }
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(CloseHandle(query_only));
}

TEST_F(SystemCalls, FoldersOfTheMachine) {
    struct Case {
        const char* ini;
        const char* windows;
        const char* system;
        const char* program;
    };
    // The first machine names no folders and gets the defaults. The second ends its folders with a
    // backslash, which must not show up in the results, and its system folder follows the Windows
    // folder.
    const Case cases[] = {
        {"", "C:\\WINNT", "C:\\WINNT\\system32", "C:\\ARDENTIX\\win32_tests.exe"},
        {"windows_dir = D:\\WTSRV\\\nprogram_dir = E:\\TOOLS\\KX\\\n", "D:\\WTSRV", "D:\\WTSRV\\system32",
         "E:\\TOOLS\\KX\\win32_tests.exe"},
    };
    for (const Case& c : cases) {
        use(c.ini);
        char buf[260];
        // On success the length doesn't count the NUL, so C:\WINNT gives 8.
        EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), std::strlen(c.windows));
        EXPECT_STREQ(buf, c.windows);
        EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), std::strlen(c.system));
        EXPECT_STREQ(buf, c.system);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), std::strlen(c.program));
        EXPECT_STREQ(buf, c.program);
    }

    // Too small: the size needed, and nothing written; the module's path cut.
    use("");
    char small[8];
    std::memset(small, '#', sizeof small);
    // C:\WINNT needs 9 bytes with its NUL, so a buffer of 8 is just one short.
    EXPECT_EQ(GetWindowsDirectoryA(small, 8), 9u);
    EXPECT_EQ(small[0], '#');
    // A null buffer of size zero only asks for the size: 17 characters and the NUL.
    EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), 18u);
    // Here the path is cut to four characters and a NUL, and the buffer's size is returned. The
    // last error is what marks the cut.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(small, "C:\\A");
    // Null stands for the program itself. This other module handle is refused with a length of 0.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(std::uintptr_t{0x400000}), small, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
