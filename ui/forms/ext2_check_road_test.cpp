// An ext2 volume whose free-block count is wrong, checked from the window
// on a disk marked read-only in the preferences: the finding is listed and
// the disk keeps every byte; e2fsck -n still finds the count wrong.
#include <fstream>

#include "dialog_driver.h"
#include "ext2tools.h"
#include "uiforms/dlgchkprog.h"
#include "uiforms/dlgprefs.h"

namespace {

// "home" on the demo machine's second disk.
constexpr int DISK = 1;
constexpr u32 HOME = 144648;

class Ext2CheckRoad : public opdialogs::DialogTest {
protected:
    std::string Digest() { return testsupport::run({"sha256sum", Image(DISK).string()}).out; }
    testsupport::RunResult E2fsck() { return testsupport::e2fsck(testsupport::ext2_device(Image(DISK), HOME)); }
    // The superblock's count of free blocks made 1.
    void WrongFreeCount() {
        std::fstream f(Image(DISK), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(u64{HOME} * 512 + 1024 + 12));
        f.write("\1\0\0\0", 4);
    }
    void ReadOnlyInThePreferences() {
        driver.On("TdlgPrefs", {[](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgPrefs&>(dlg);
            const QRect line = d.cklbxReadOnly->visualItemRect(d.cklbxReadOnly->item(DISK));
            QTest::mouseClick(d.cklbxReadOnly->viewport(), Qt::LeftButton, {}, line.topLeft() + d.cklbxReadOnly->CheckBoxRect.center());
            d.btnOk->click();
            return true;
        }});
        window->Action("mnuModifyPrefs")->trigger();
        ASSERT_NE(gVEngine->GetDrive(DISK)->IsReadOnly(), 0);
    }
    std::vector<std::string> CheckRows() {
        std::vector<std::string> rows;
        driver.On("TdlgChkProg", {[&rows](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgChkProg&>(dlg);
            if (!d.Ended()) return false;
            for (int i = 0; i < d.lbxErrs->count(); ++i) rows.push_back(d.lbxErrs->GetStr(i));
            d.btnCancel->click();
            return true;
        }});
        window->Action("mnuCheck")->trigger();
        return rows;
    }
};

TEST_F(Ext2CheckRoad, TheCheckOfAReadOnlyDiskListsAWrongCountAndLeavesIt) {
    Make("demo");
    WrongFreeCount();
    ASSERT_NE(E2fsck().out.find("Free blocks count wrong"), std::string::npos);
    Open();
    ReadOnlyInThePreferences();
    if (HasFatalFailure()) return;
    VPartition* home = Labelled("home");
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(home->Start(), HOME);
    Select(home);
    const std::string before = Digest();
    EXPECT_EQ(CheckRows(), (std::vector<std::string>{"Warning||1232|Free blocks count wrong", "Info|||Check Complete"}));
    window.reset();
    EXPECT_EQ(Digest(), before);
    EXPECT_NE(E2fsck().out.find("Free blocks count wrong"), std::string::npos);
}

}  // namespace
