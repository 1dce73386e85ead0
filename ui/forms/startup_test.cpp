// The refusals of the start, asked of the simulated system as the program
// asks it.
#include <fstream>
#include <unistd.h>

#include "forms_fixture.h"
#include "uilogic/vl_gui.h"
#include "uiforms/startup.h"
#include "win32/user.h"

namespace {

using formstest::WindowTest;

// One line of checksum and path per file, sorted so that the order is stable, with names separated
// by null bytes so that spaces do no harm. A changed, added or removed file alters the result. The
// state directory is left out.
std::string Hash(const std::filesystem::path& dir) {
    return testsupport::run({"sh", "-c", "cd '" + dir.string() + "' && find . -type f ! -path './state/*' -print0 | sort -z | xargs -0 sha1sum"}).out;
}

TEST_F(WindowTest, RefusalsOfTheSystemAndTheUser) {
    // Each case changes only the listed settings of a fresh machine. Text and runs are
    // independent: the case with two users shows a warning and still starts.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> ini;
        bool windows;  // another instance runs
        bool runs;
        const char* text;
    } cases[] = {
        {"Windows 98 without administrator", {{"platform", "win98"}, {"version", "4.10.1998"}, {"admin", "0"}}, false,
         false, "This version of Ardentix is built for Windows NT and cannot run in Windows 95/98.\n"},
        {"NT 4.0 Workstation", {{"product", "workstation"}}, false, false,
         "Ardentix can only run on Windows NT Server version 4.0.\n"},
        {"NT 3.51 Server", {{"version", "3.51.1057"}}, false, false,
         "Ardentix can only run on Windows NT Server version 4.0.\n"},
        {"no administrator", {{"admin", "0"}}, false, false,
         "You must have Administrator rights in order to run Ardentix for Windows NT.\n"},
        {"another instance", {{"disk_administrator", "1"}}, true, false, nullptr},
        {"Disk Administrator", {{"disk_administrator", "1"}}, false, false,
         "Please close Disk Administrator before running Ardentix."},
        {"Service Pack 3", {{"service_pack", "3"}}, false, false,
         "Ardentix NT can only be run on Windows NT 4.0 Service Pack 4 and above."},
        {"Service Pack 6", {}, false, true, nullptr},
        {"two users", {{"sessions", "2"}}, false, true,
         "Please make sure all users have been disconnected from the server.  Windows reports 2 user(s) still "
         "connected."},
    };
    for (const Case& c : cases) {
        Make("fat");
        for (auto& [key, value] : c.ini) SetIni(key, value);
        if (c.windows) {
            std::filesystem::create_directories(dir_ / "state");
            // Class, title and process id, separated by tabs. The parent process stands for the
            // other instance because it is a living process other than this one. This case also
            // has Disk Administrator open, yet expects no box: the other instance comes first.
            std::ofstream(dir_ / "state/windows") << "KXArdentix\tArdentix 3.0 by Tolvane\t" << getppid() << "\n";
        }
        // Taken after the settings are written, so only what the checks themselves change can make
        // a difference.
        const std::string before = Hash(dir_);
        services.boxes.clear();
        SystemQuestions q;
        EXPECT_EQ(PassStartupChecks(q), c.runs) << c.name;
        if (c.text) {
            ASSERT_EQ(services.boxes.size(), 1u) << c.name;
            EXPECT_EQ(services.boxes[0].text, c.text) << c.name;
        } else {
            EXPECT_TRUE(services.boxes.empty()) << c.name;
        }
        if (!c.runs) {
            EXPECT_EQ(Hash(dir_), before) << c.name << ": a refused start changed the machine";
        }
        if (c.windows) {
            auto calls = win32::RecordedWindowCalls();
            ASSERT_EQ(calls.size(), 2u) << c.name;
            // The parent's process id comes back as the window handle, and 0x43 is SWP_SHOWWINDOW
            // 0x40, SWP_NOMOVE 0x02 and SWP_NOSIZE 0x01 together. The second recorded call is the
            // activation.
            EXPECT_EQ(calls[0], "SetWindowPos " + std::to_string(getppid()) + " HWND_TOP 0x43");
        }
        win32::ResetForTests();
    }
}

TEST_F(WindowTest, ANetworkConflictOrAFailedLoadEndsTheStart) {
    Make("fat");
    SetIni("admin", "1");
    // A disk that cannot be read: the load fails with its own code.
    AddToIni("[faults]\ndisk0.read.0 = 23");
    {
        // Built directly, without the startup checks, so the one box comes from the load. The
        // block ends its life before the next machine is made.
        TdlgMain main({});
        EXPECT_TRUE(main.Terminated());
        ASSERT_EQ(services.boxes.size(), 1u);
        // Only the 11 characters of "Init failed" are compared; what follows may vary.
        EXPECT_EQ(services.boxes[0].text.substr(0, 11), "Init failed");
        EXPECT_EQ(services.boxes[0].text.find("network"), std::string::npos);
    }
    // Nothing of the failed start stays open: the next start reads its own machine.
    Make("restart");
    services.boxes.clear();
    Open();
    ASSERT_EQ(gVEngine->GetDriveCount(), 1u);
    std::vector<std::string> labels;
    for (VPartition* p = gVEngine->GetDrive(0)->First(); p; p = p->Next())
        if (!p->IsFree() && !p->IsContainer()) labels.push_back(PartitionLabel(p));
    // Free room and the extended partition are skipped above, so just the volumes of the second
    // machine remain, in disk order.
    EXPECT_EQ(labels, (std::vector<std::string>{"SYSTEM", "DATA16"}));
}

}  // namespace
