/*
 * Checks the decision whether the program may start, with the system's answers replaced by fixed
 * ones. Each case changes some facts of a machine that would pass, lets DecideStartup ask its
 * questions and compares the outcome, the text and the trail of questions. The trail holds one
 * letter for each question asked, so it shows both their order and the point where the decision
 * stops.
 */
#include <gtest/gtest.h>

#include "engine/ntlayer.h"
#include "uilogic/startup.h"

namespace {

// The defaults describe a machine that starts without a warning, so a case changes only what it is
// about.
struct Facts : StartupQuestions {
    u32 version = OS_NT4;
    bool server = true, admin = true, other = false, diskAdmin = false;
    std::string sp = "Service Pack 4";
    u32 sessions = 1;
    std::string asked;

    // The comma operator notes the question first and then yields the answer as the return value.
    u32 VersionMask() override { return asked += "v", version; }
    bool IsServer() override { return asked += "s", server; }
    bool IsAdmin() override { return asked += "a", admin; }
    bool OtherInstance() override { return asked += "i", other; }
    bool DiskAdministratorOpen() override { return asked += "d", diskAdmin; }
    std::string ServicePack() override { return asked += "p", sp; }
    u32 Sessions() override { return asked += "n", sessions; }
};

// The order decides which reason the user sees. Windows 95/98 is refused on the version alone,
// another NT version only after the server question, and a running instance wins over an open Disk
// Administrator, which is then not asked about.
TEST(StartupChecks, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        void (*set)(Facts&);
        StartupOutcome outcome;
        const char* text;
        const char* asked;
    } cases[] = {
        {"Windows 98 and no administrator", [](Facts& f) { f.version = OS_WIN98; f.admin = false; },
         StartupOutcome::refuse, "This version of Ardentix is built for Windows NT and cannot run in Windows 95/98.\n", "v"},
        {"Windows 95 OSR2", [](Facts& f) { f.version = OS_WIN95_OSR2; }, StartupOutcome::refuse,
         "This version of Ardentix is built for Windows NT and cannot run in Windows 95/98.\n", "v"},
        {"NT 4.0 Workstation", [](Facts& f) { f.server = false; }, StartupOutcome::refuse,
         "Ardentix can only run on Windows NT Server version 4.0.\n", "vs"},
        {"NT 3.51 Server", [](Facts& f) { f.version = OS_NT3; }, StartupOutcome::refuse,
         "Ardentix can only run on Windows NT Server version 4.0.\n", "vs"},
        {"NT 5 Server", [](Facts& f) { f.version = OS_NT5; }, StartupOutcome::refuse,
         "Ardentix can only run on Windows NT Server version 4.0.\n", "vs"},
        {"no administrator", [](Facts& f) { f.admin = false; }, StartupOutcome::refuse,
         "You must have Administrator rights in order to run Ardentix for Windows NT.\n", "vsa"},
        {"another instance", [](Facts& f) { f.other = true; f.diskAdmin = true; }, StartupOutcome::raiseOther, "",
         "vsai"},
        {"Disk Administrator", [](Facts& f) { f.diskAdmin = true; }, StartupOutcome::refuse,
         "Please close Disk Administrator before running Ardentix.", "vsaid"},
        {"Service Pack 1", [](Facts& f) { f.sp = "Service Pack 1"; }, StartupOutcome::refuse,
         "Ardentix NT can only be run on Windows NT 4.0 Service Pack 4 and above.", "vsaidp"},
        {"Service Pack 3", [](Facts& f) { f.sp = "Service Pack 3"; }, StartupOutcome::refuse,
         "Ardentix NT can only be run on Windows NT 4.0 Service Pack 4 and above.", "vsaidp"},
        {"lower case", [](Facts& f) { f.sp = "service pack 3"; }, StartupOutcome::run, "", "vsaidpn"},
        {"a letter behind", [](Facts& f) { f.sp = "Service Pack 3a"; }, StartupOutcome::run, "", "vsaidpn"},
        {"no service pack", [](Facts& f) { f.sp = ""; }, StartupOutcome::run, "", "vsaidpn"},
        {"two users",
         [](Facts& f) { f.sessions = 2; }, StartupOutcome::run,
         "Please make sure all users have been disconnected from the server.  Windows reports 2 user(s) still "
         "connected.",
         "vsaidpn"},
        {"no user reported", [](Facts& f) { f.sessions = 0; }, StartupOutcome::run, "", "vsaidpn"},
    };
    // The service pack is matched by its exact text: "Service Pack 3" is refused, while lower
    // case, a letter behind it or an empty text passes.
    for (const Case& c : cases) {
        // Each case needs its own Facts, or the trail would go on from the case before.
        Facts f;
        c.set(f);
        StartupDecision d = DecideStartup(f);
        EXPECT_EQ(d.outcome, c.outcome) << c.name;
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(f.asked, c.asked) << c.name;
        // A text on a start that goes ahead is a warning: two sessions give one, while one session
        // or none leaves the text empty.
        EXPECT_EQ(d.warning, c.outcome == StartupOutcome::run && !d.text.empty()) << c.name;
        if (c.outcome == StartupOutcome::refuse) {
            EXPECT_EQ(d.caption, "Error") << c.name;
        }
    }
}

}  // namespace
