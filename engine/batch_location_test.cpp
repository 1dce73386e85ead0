// Where the batch file lives, and the start of the machine's converter.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/kxpartedit.h"
#include "engine/batch_location.h"
#include "engine/enapi.h"
#include "entest.h"
#include "win32/process.h"

namespace {

// Fixture that lets a test swap the program behind CONVERT.EXE and change the batch path and
// engine host, and puts these back afterwards.
class BatchLocation : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("fat");
    }
    void TearDown() override {
        // The environment variable, path and host are process-wide, so they are reset here to keep
        // one test from steering the next.
        unsetenv("NTSIM_PROGRAMS");
        BatchFilePath = saved_;
        enSetEngineHost(nullptr);
        MachineTest::TearDown();
    }
    // "convert" in the programs folder is this host program.
    void ConvertIs(const std::string& program) {
        auto dir = tmp_.path() / "programs";
        std::filesystem::create_directories(dir);
        // The old link has to go first, since create_symlink fails on an existing name and one
        // test calls this several times.
        std::filesystem::remove(dir / "convert");
        std::filesystem::create_symlink(program, dir / "convert");
        setenv("NTSIM_PROGRAMS", dir.c_str(), 1);
    }
    // Starts "C:\WINNT\system32\<program>" and waits for its exit code.
    DWORD Run(const char* program, const char* commandLine) {
        // CreateProcessA takes a writable command line, so the constant text is copied into a
        // string.
        std::string line = commandLine;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ADD_FAILURE() << "not started: " << GetLastError();
            // Differs from the exit codes the tests expect, so a failed start cannot pass for a
            // result.
            return 0xFFFFFFFFu;
        }
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_TRUE(CloseHandle(pi.hThread));
        EXPECT_TRUE(CloseHandle(pi.hProcess));
        return code;
    }
    // Set when the fixture is built, before the test body can change the path.
    char* saved_ = BatchFilePath;
};

// Covers the three outcomes: no path gives the default name, a fitting path is taken as it is, and
// one that is too long gives an empty name.
TEST_F(BatchLocation, TheFileLivesInTheBatchDirectoryUnlessAPathWasGiven) {
    char name[KX_BATCH_NAME_SIZE];
    GetBatchFileName(name);
    EXPECT_STREQ(name, "C:\\KX_AX20.KXB");
    char given[] = "D:\\BATCH\\MY.KXB";
    BatchFilePath = given;
    GetBatchFileName(name);
    EXPECT_STREQ(name, "D:\\BATCH\\MY.KXB");
    // With "C:\" in front, the text is KX_BATCH_NAME_SIZE + 3 characters long and cannot fit.
    std::string tooLong = "C:\\" + std::string(KX_BATCH_NAME_SIZE, 'x');
    BatchFilePath = tooLong.data();
    GetBatchFileName(name);
    EXPECT_STREQ(name, "");
}

TEST(BatchConvertLine, TwoBlanksAfterTheProgramAndOnlyALetterAndColonAsDrive) {
    char line[200];
    ASSERT_TRUE(kxConvertCommandLine("D:", line, sizeof line));
    EXPECT_STREQ(line, "CONVERT.EXE  D: /FS:NTFS /V");
    // The cases cover missing parts, a second letter, a trailing backslash, a digit, and text
    // after the colon that would otherwise reach the command line.
    for (const char* bad : {"", "D", "DD:", "D:\\", "1:", ":", "D: /X", "D:&"})
        EXPECT_FALSE(kxConvertCommandLine(bad, line, sizeof line)) << bad;
    EXPECT_FALSE(kxConvertCommandLine(nullptr, line, sizeof line));
    // One byte below the required 200, although the text itself has only 27 characters.
    EXPECT_FALSE(kxConvertCommandLine("D:", line, 199));
}

TEST_F(BatchLocation, TheConverterRunsFromTheSystemDirectoryAndItsResultCounts) {
    // Our converter checks its command line and then refuses: no NTFS engine.
    ConvertIs(CONVERT_BIN);
    EXPECT_EQ(kxConvertFatToNtfs("C:"), KX_ERR_NOT_SUPPORTED);
    EXPECT_NE(Trace().find("kxConvertFatToNtfs: CONVERT.EXE  C: /FS:NTFS /V (C:\\WINNT\\system32\\CONVERT.EXE)"),
              std::string::npos);
    // Exit code 0 from this program must give KX_OK, and the nonzero code of /bin/false below must
    // not.
    ConvertIs("/bin/true");
    EXPECT_EQ(kxConvertFatToNtfs("C:"), KX_OK);
    ConvertIs("/bin/false");
    EXPECT_EQ(kxConvertFatToNtfs("C:"), KX_ERR_NOT_SUPPORTED);
    // Refused by the drive check, so no program is started.
    EXPECT_EQ(kxConvertFatToNtfs("C"), KX_ERR_BAD_ARGUMENT);
    // A converter that is not there cannot be started.
    std::filesystem::remove(tmp_.path() / "programs" / "convert");
    EXPECT_EQ(kxConvertFatToNtfs("C:"), kxConvertOsErr(ERROR_FILE_NOT_FOUND));
}

// The linked program would succeed if it ran, so KX_ERR_NOT_SUPPORTED shows that the boot-time
// check came first.
TEST_F(BatchLocation, TheBootTimeExecutorStartsNoConverter) {
    ConvertIs("/bin/true");
    ENGINE_HOST boot{};
    boot.bootTime = 1;
    enSetEngineHost(&boot);
    EXPECT_EQ(kxConvertFatToNtfs("C:"), KX_ERR_NOT_SUPPORTED);
}

TEST_F(BatchLocation, ProgramsStartOnlyFromTheSystemDirectoryByTheirFullPath) {
    ConvertIs(CONVERT_BIN);
    // The command line reaches the program as its arguments.
    EXPECT_EQ(Run("C:\\WINNT\\system32\\CONVERT.EXE", "CONVERT.EXE  D: /FS:NTFS /V"), 2u);
    // Forward slashes, other letter case and a missing extension still find the same program. Code
    // 2 stands for a command line with /FS:NTFS, and code 1 below for one without it.
    EXPECT_EQ(Run("c:/winnt/SYSTEM32/convert", "CONVERT.EXE D: /fs:ntfs"), 2u);
    EXPECT_EQ(Run("C:\\WINNT\\system32\\CONVERT.EXE", "CONVERT.EXE D:"), 1u);
    // Quotes around the drive are removed before the program sees it, so the result equals the
    // unquoted form.
    EXPECT_EQ(Run("C:\\WINNT\\system32\\CONVERT.EXE", "CONVERT.EXE \"D:\" /FS:NTFS"), 2u);
    EXPECT_EQ(Run(nullptr, "C:\\WINNT\\system32\\CONVERT.EXE D: /FS:NTFS"), 2u);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    char line[] = "CONVERT.EXE D: /FS:NTFS";
    // These paths lie outside the directory, below it, lead out of it through "..", have no
    // directory, or name a program that is not there. Each must fail with the same error.
    for (const char* elsewhere : {"C:\\ARDENTIX\\CONVERT.EXE", "C:\\WINNT\\system32\\sub\\CONVERT.EXE",
                                  "C:\\WINNT\\system32\\..\\CONVERT.EXE", "CONVERT.EXE", "C:\\WINNT\\system32\\NONE.EXE"}) {
        EXPECT_FALSE(CreateProcessA(elsewhere, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << elsewhere;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << elsewhere;
    }
    // Without an application the first word names it, and no path is searched.
    EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // With neither an application nor a command line there is nothing to name the program, which
    // is a bad parameter and not a missing file.
    EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(BatchLocation, AProgramIsWaitedForUntilItEnds) {
    ConvertIs("/bin/sleep");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    char line[] = "sleep 0.3";
    ASSERT_TRUE(
        CreateProcessA("C:\\WINNT\\system32\\CONVERT.EXE", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // A timeout of 0 only polls, and the program sleeps for 0.3 seconds, so it must still be
    // running here.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The thread handle can be waited on too; once it is signalled, the poll of the process must
    // succeed at once.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    // The handle was closed just above, so the wait has to fail instead of reporting the old
    // result.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(BatchCommandLine, SplitsAtBlanksWithQuotesGrouping) {
    using V = std::vector<std::string>;
    EXPECT_EQ(win32::split_command_line("CONVERT.EXE  D: /FS:NTFS /V"), (V{"CONVERT.EXE", "D:", "/FS:NTFS", "/V"}));
    // Blanks inside quotes do not split, a quoted part joins the text it touches, and an empty
    // pair of quotes still yields an empty argument.
    EXPECT_EQ(win32::split_command_line(" \"a b\"\tc\"d e\" \"\""), (V{"a b", "cd e", ""}));
    EXPECT_EQ(win32::split_command_line(""), V{});
    EXPECT_EQ(win32::split_command_line(nullptr), V{});
}

}  // namespace
