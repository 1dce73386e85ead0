// Apply, Discard and closing the main window with operations queued or a
// restart due; the outside tools; the disk check through the machine's
// command interpreter.
#include <cstring>
#include <fstream>

#include "core/kxdisk.h"
#include "core/restart.h"
#include "dialogs_fixture.h"
#include "uiforms/dlglaunch.h"
#include "win32/registry.h"
#include "win32/win32.h"

namespace {

using formstest::DialogTest;

// Runs the main window against simulated outside programs and compares the partition types on disk
// 0 before and after, which tells an applied queue from one that is merely pending.
class Commit : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        setenv("NTSIM_PROGRAMS", ARDENTIX_PROGRAMS, 1);
    }
    // The restart flag and the reboot state are global and outlive the window, so they are cleared
    // here; otherwise a test that made a restart due would change how the next one closes.
    void TearDown() override {
        unsetenv("NTSIM_PROGRAMS");
        gulKxFlags &= ~KXF_FORCE_REBOOT;
        enSetInRebootProcess(0);
        DialogTest::TearDown();
    }
    // A hide of the FAT32 logical drive: an operation the batch can run at once.
    void QueueHide() {
        VPartition* p = ByLabel(0, "DATA32");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->Hide(1), KX_OK);
        window->RefreshDisplay();
        ASSERT_TRUE(gVEngine->HasPendingOperations());
    }
    // The type of each table entry on disk 0, each followed by a space. A hide changes a type once
    // it is applied, so a different string means the batch has written to the disk.
    std::string Types() {
        std::string out;
        for (const Entry& e : SfdiskEntries(0)) out += e.type + " ";
        return out;
    }
    // The texts of the boxes shown so far, in order, so a test can compare the whole conversation
    // at once.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& b : driver.boxes) out.push_back(b.text);
        return out;
    }
};

constexpr const char* kApplyQuestion = "Changes have been made to your disk configuration. Do you want to apply the changes?";
constexpr const char* kRestartQuestion = "The computer needs to reboot so that all your drive letters will be accessible.";
constexpr const char* kReminder =
    "Disks were updated successfully.\n\nIt is recommended that you create a new Emergency Repair Disk by running the "
    "Windows NT RDISK.EXE utility.";

TEST_F(Commit, ClosingAsksAsQueuedOperationsAndAPendingRestartNeed) {
    struct Row {
        const char* name;
        bool queue, restart;
        std::vector<MsgAnswer> answers;
        bool closes, applied, restarted;
        std::vector<std::string> asked;
    };
    // The types of a fresh disk, taken once. Each row makes the same machine again, so this one
    // string serves as the baseline for them all.
    const std::string table = [&] {
        Make("fat");
        return Types();
    }();
    // The columns are: operation queued, restart due, answers in order, then whether the window
    // closes, the disk changes and a restart follows, and last the boxes expected. The Yes rows
    // script one answer although two or three boxes appear; only the first is the question about
    // applying.
    const Row rows[] = {
        {"nothing queued", false, false, {}, true, false, false, {}},
        {"queued, Cancel", true, false, {MsgAnswer::cancel}, false, false, false, {kApplyQuestion}},
        {"queued, No", true, false, {MsgAnswer::no}, true, false, false, {kApplyQuestion}},
        {"queued, No, restart refused", true, true, {MsgAnswer::no, MsgAnswer::cancel}, false, false, false,
         {kApplyQuestion, kRestartQuestion}},
        {"queued, No, restart agreed", true, true, {MsgAnswer::no, MsgAnswer::ok}, true, false, true,
         {kApplyQuestion, kRestartQuestion}},
        {"queued, Yes", true, false, {MsgAnswer::yes}, true, true, false, {kApplyQuestion, kReminder}},
        {"queued, Yes, restart due", true, true, {MsgAnswer::yes}, true, true, true,
         {kApplyQuestion, "One or more of the volume drive letters are now inaccessible until Windows restarts.",
          kReminder}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Make("fat");
        Open();
        if (r.queue) QueueHide();
        // Set after the window is open, so that it is the close that meets the pending restart.
        if (r.restart) gulKxFlags |= KXF_FORCE_REBOOT;
        driver.boxes.clear();
        driver.answers = r.answers;
        // The exit count is global; without the reset an exit from an earlier row would pass for a
        // restart in this one.
        entest::gExits = 0;
        window->close();
        EXPECT_EQ(!window->isVisible(), r.closes);
        EXPECT_EQ(Texts(), r.asked);
        EXPECT_EQ(Types() != table, r.applied) << Types();
        // A restart shows up either as a recorded request or as a counted exit, and either one is
        // accepted.
        EXPECT_EQ(RestartRecorded() || entest::gExits > 0, r.restarted);
        // A close that was called off must leave the queue as it was. In the row where the restart
        // is refused, the earlier No to applying has therefore not discarded the hide.
        if (!r.closes) {
            EXPECT_EQ(gVEngine->HasPendingOperations() != 0, r.queue);
        }
        gulKxFlags &= ~KXF_FORCE_REBOOT;
        enSetInRebootProcess(0);
        // The window goes before the next row makes its machine anew.
        window.reset();
    }
}

TEST_F(Commit, ApplyWithoutAnActivePartitionAsksAndNoKeepsEverything) {
    Make("fat");
    // The boot flag of C: taken off in the table on the disk.
    {
        // 0x1BE is the first entry of the partition table in the boot sector, and its first byte
        // is the active flag; zero means not active. This happens before Open, so the program
        // reads the changed table.
        std::fstream f(Image(0), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x1BE);
        f.put('\0');
    }
    Open();
    QueueHide();
    const std::string table = Types();
    // Yes to applying, then No to the warning. The second answer has to win: the types on the disk
    // stay the same and the hide stays queued.
    driver.answers = {MsgAnswer::yes, MsgAnswer::no};
    window->mnuApplyChangesClick();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Apply changes now?",
                                                 "There is no active partition. Are you sure you want to apply changes?"}));
    EXPECT_EQ(Types(), table);
    EXPECT_TRUE(gVEngine->HasPendingOperations());
    // Discard asks, then reads the disks again.
    driver.answers = {MsgAnswer::yes};
    window->mnuDiscardChangesClick();
    EXPECT_EQ(driver.boxes.back().text, "Discard changes now?");
    EXPECT_FALSE(gVEngine->HasPendingOperations());
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
}

TEST_F(Commit, ToolsWaitForTheQueueAndAbsentOnesStayDisabled) {
    Make("handover");
    Open();
    // The machine has none of these tools, so their menu actions must be disabled.
    for (const char* tool : {"mnuCorvex", "mnuFennick", "mnuLMBRConf", "mnuCreateRescueDisk", "mnuCrtRescueDisk"})
        EXPECT_FALSE(window->Action(tool)->isEnabled()) << tool;
    EXPECT_TRUE(window->ReadyToRunTool());
    // A shrink of C: can only run at the next start.
    CI_RESIZE shrink(CI_KIND_RESIZE, ByLabel(0, "SYSTEM"));
    // The apply puts the shrink in the queue, which is what makes the next call refuse to run a
    // tool.
    shrink.SetSizeMB(shrink.GetSizeMB() - 7.9);
    ASSERT_EQ(shrink.Apply(), KX_OK);
    driver.boxes.clear();
    EXPECT_FALSE(window->ReadyToRunTool());
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].caption, "Tool Information");
    // Finding the text at position 0 makes this a prefix test; the rest of the message is left
    // unchecked.
    EXPECT_EQ(driver.boxes[0].text.rfind("Changes must be applied or discarded before running this tool. After", 0), 0u);
    EXPECT_FALSE(RestartRecorded());
}

// The configuration program's path comes from the registry: only a full
// path of a file that is there, with nothing riding along, is taken.
TEST_F(Commit, TheConfigurationProgramIsTakenOnlyByAFullPathThatExists) {
    Make("fat");
    Open();
    // With no registry value yet, nothing is found.
    EXPECT_FALSE(window->IsLumbrelConfigPresent());
    // The file only has to exist, so an empty one will do. CREATE_NEW fails if it is already
    // there, which would show a machine that is not fresh.
    HANDLE f = CreateFileA("C:\\LMCONF.EXE", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tolvane\\Lumbrel\\1.0\\UserInfo", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Each value is written over the last one under the same name. Letter case does not matter,
    // but a missing drive, a missing file, text after the name or an empty value is refused.
    struct Row {
        const char* value;
        bool taken;
    } rows[] = {
        {"C:\\LMCONF.EXE", true},
        {"c:\\lmconf.exe", true},
        {"LMCONF.EXE", false},
        {"\\LMCONF.EXE", false},
        {"C:\\MISSING.EXE", false},
        {"C:\\LMCONF.EXE\" C:\\WINNT\\SYSTEM32\\CMD.EXE", false},
        {"", false},
    };
    for (const Row& r : rows) {
        // The length counts the closing null, as a REG_SZ value expects.
        ASSERT_EQ(RegSetValueExA(key, "ConfigExe", 0, REG_SZ, reinterpret_cast<const BYTE*>(r.value),
                                 static_cast<DWORD>(std::strlen(r.value) + 1)),
                  ERROR_SUCCESS);
        std::string program;
        EXPECT_EQ(window->IsLumbrelConfigPresent(&program), r.taken) << r.value;
        // A refused value must leave the caller's string empty, not just return false.
        EXPECT_EQ(program, r.taken ? r.value : "") << r.value;
    }
    // A value of another type names nothing.
    const DWORD number = 1;
    ASSERT_EQ(RegSetValueExA(key, "ConfigExe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    EXPECT_FALSE(window->IsLumbrelConfigPresent());
    RegCloseKey(key);
}

// Runs the disk check from the main window's menu and reads what the checker wrote to its console.
class DiskCheck : public Commit {
protected:
    // The console's text as the simulated machine keeps it in its state folder.
    std::string Console() const {
        auto bytes = testsupport::read_file(dir_ / "state" / "console.txt");
        return {bytes.begin(), bytes.end()};
    }
    // The launch-and-wait dialog runs until the checker has ended.
    void RunCheck() {
        driver.onModal = [&](QDialog& d) {
            auto* wait = dynamic_cast<TdlgLaunchWait*>(&d);
            EXPECT_NE(wait, nullptr);
            // Written as an int so that this return and the one from exec give the lambda a single
            // return type.
            if (!wait) return int{mrCancel};
            EXPECT_EQ(wait->LaunchLabel->text(), "Waiting for CHKDSK to close. . .");
            EXPECT_EQ(wait->y(), 4000);
            // Held while the picture is taken: an end seen before the
            // modal run would leave nothing to close it.
            wait->Timer1->stop();
            Shoot(d, "launch-wait");
            wait->Timer1->start();
            return d.exec();
        };
        window->mnuScanDiskClick();
    }
};

TEST_F(DiskCheck, TheCheckerReportsAVolumeAndItsFindings) {
    Make("mixed");
    Open();
    Select(ByLabel(1, "DATA"));
    RunCheck();
    EXPECT_EQ(driver.modals, std::vector<std::string>{"TdlgLaunchWait"});
    std::string shown = Console();
    EXPECT_NE(shown.find("The type of the file system is FAT.\nChecking D:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("No problems were found on the file system."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Press any key to continue . . ."), std::string::npos) << shown;

    // A lost chain: the second FAT copy and the first differ in one entry.
    VPartition* p = ByLabel(1, "SMALL");
    const auto boot = Sector(1, p->Start());
    // Bytes 14 and 15 of the boot sector hold the count of reserved sectors, low byte first; the
    // first FAT starts right after them.
    const u32 reserved = boot[14] | boot[15] << 8;
    {
        std::fstream f(Image(1), std::ios::in | std::ios::out | std::ios::binary);
        // Cluster 40 marked as the end of a chain that no file holds.
        f.seekp((u64{p->Start()} + reserved) * 512 + 40 * 3 / 2);
        // Entries are twelve bits wide, so cluster 40 starts at byte 40 * 3 / 2 = 60 of the FAT.
        // The two FF bytes cover its twelve bits and make it FFF, an end-of-chain mark.
        f.put(static_cast<char>(0xFF));
        f.put(static_cast<char>(0xFF));
    }
    // Hashed after the damage is done and before the check, so any write by the checker would show
    // as a different sum.
    const std::string before = testsupport::run({"sha256sum", Image(1).string()}).out;
    // Removed so that the text read below can only come from the second check.
    std::filesystem::remove(dir_ / "state" / "console.txt");
    Select(p);
    RunCheck();
    shown = Console();
    EXPECT_NE(shown.find("Checking E:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  Error #"), std::string::npos) << shown;
    EXPECT_NE(shown.find("nothing was changed"), std::string::npos) << shown;
    // The check reads only.
    EXPECT_EQ(testsupport::run({"sha256sum", Image(1).string()}).out, before);
}

TEST_F(DiskCheck, AProgramThatCannotStartIsReportedWithItsCode) {
    Make("mixed");
    Open();
    Select(ByLabel(1, "DATA"));
    testsupport::TempDir empty;
    // Points the machine at an empty folder in place of the one from SetUp; TearDown unsets the
    // variable.
    setenv("NTSIM_PROGRAMS", empty.path().c_str(), 1);
    RunCheck();
    // The wait dialog never opens, so the expectations inside RunCheck's handler do not run. Code
    // 2 is the Windows error for a file not found.
    EXPECT_TRUE(driver.modals.empty());
    EXPECT_EQ(LastBox(), "Error #2 launching program");
    EXPECT_EQ(driver.boxes.back().caption, "");
}

}  // namespace
