// The new-operating-system wizard on the demo machine: the file systems a
// system reads, the room it needs, the primary partition it makes on
// Finish, and a disk whose table has no room.
#include "dialog_driver.h"
#include "uiwidgets/drivemap.h"
#include "uiwizards/newos.h"
#include "uiwizards/rebalance.h"
#include "vmodel/vfilesystem.h"
#include "wizards/planner.h"

namespace {

// Each test gets the demo disks and an open main window. The helpers are static because they need
// nothing but the dialog that the driver hands to a step.
class NewOSWizardTest : public opdialogs::DialogTest {
protected:
    void SetUp() override {
        opdialogs::DialogTest::SetUp();
        RegisterWizards();
        Make("demo");
        Open();
    }
    // A cast to a reference throws std::bad_cast when another dialog turns up, so a wrong window
    // fails at once instead of giving a null pointer.
    static TfrmNewOS& Wizard(QDialog& d) { return dynamic_cast<TfrmNewOS&>(d); }
    static std::string Shown(TfrmNewOS& w) { return w.CurrentPage()->objectName().toStdString(); }
    // Presses Next past the welcome page, picks the disk by its zero-based row and presses Next
    // again. The wizard then stands on the page of systems, so a caller presses Next once more to
    // reach the file systems.
    static void ToFileSystems(TfrmNewOS& w, int disk) {
        w.btnNext->click();
        TColumnList* list = w.pgDrive->lstDrives;
        // visualItemRect answers in viewport coordinates, so the click goes to the viewport. The
        // row is thus selected through the list's own mouse handling.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(disk)).center());
        w.btnNext->click();
    }
};

TEST_F(NewOSWizardTest, FileSystemsBySystem) {
    struct Case {
        const char* os;
        std::vector<std::string> enabled;
        std::string checked;
    };
    // The enabled names are compared as an ordered vector, so a row must list them in the order
    // findChildren returns the buttons. In each row the checked button is also the first enabled
    // one.
    const Case cases[] = {
        {"btnDOS", {"btnFAT"}, "btnFAT"},
        {"btnWin95", {"btnFAT", "btnFAT32"}, "btnFAT"},
        {"btnWinNT", {"btnFAT", "btnNTFS"}, "btnFAT"},
        {"btnLinux", {"btnLinux"}, "btnLinux"},
        {"btnOS2", {"btnFAT", "btnHPFS"}, "btnFAT"},
    };
    // The steps are handed over before the menu action is triggered, because the results are read
    // as soon as trigger returns.
    driver.On("TfrmNewOS", {[&](QDialog& d) {
                  auto& w = Wizard(d);
                  ToFileSystems(w, 0);
                  for (const Case& c : cases) {
                      w.pgOS->findChild<QRadioButton*>(c.os)->click();
                      w.btnNext->click();
                      EXPECT_EQ(Shown(w), "TfrmNewOSFS") << c.os;
                      std::vector<std::string> enabled;
                      std::string checked;
                      for (QRadioButton* b : w.pgFS->findChildren<QRadioButton*>()) {
                          if (b->isEnabled()) enabled.push_back(b->objectName().toStdString());
                          // With no button checked the string stays empty and the comparison below
                          // fails.
                          if (b->isChecked()) checked = b->objectName().toStdString();
                      }
                      EXPECT_EQ(enabled, c.enabled) << c.os;
                      EXPECT_EQ(checked, c.checked) << c.os;
                      // Going back lets one run of the dialog serve all five systems, and shows
                      // that the choice is worked out again after a change of system.
                      w.btnBack->click();
                  }
                  w.btnCancel->click();
                  return true;
              }});
    window->Action("mnuWizPrepare")->trigger();
    EXPECT_EQ(driver.results, std::vector<int>{mrCancel});
}

TEST_F(NewOSWizardTest, APrimaryForDosAfterLinuxFoundNoRoom) {
    std::string planned, sizeLine;
    driver.On("TfrmNewOS",
              {[&](QDialog& d) {
                   auto& w = Wizard(d);
                   ToFileSystems(w, 0);
                   w.btnLinuxOS->click();
                   w.btnNext->click();
                   // This Next tries to leave the file systems page and meets the room check. The
                   // driver records its message as boxes[0], and the page stays.
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmNewOSFS") << "Linux needs 250 MB: back to the file systems";
                   w.btnBack->click();
                   w.btnDOS->click();
                   w.btnNext->click();
                   EXPECT_TRUE(w.pgFS->btnFAT->isChecked()) << "the only one DOS reads";
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmNewOSSize");
                   EXPECT_GE(w.pgSize->recommended, w.pgSize->smallest);
                   EXPECT_LE(w.pgSize->recommended, w.pgSize->largest);
                   EXPECT_EQ(w.pgSize->lblRecommended->text(), w.pgSize->edtSize->text());
                   opdialogs::Screenshot(w, "wizard-newos-size");
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmNewOSLabel");
                   QTest::keyClicks(w.edtLabel, "dos-6");
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmNewOSLabel") << "a hyphen is not taken";
                   // keyClicks types into whatever the field holds, so the refused label has to be
                   // removed first.
                   w.edtLabel->clear();
                   QTest::keyClicks(w.edtLabel, "dos_6");
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmNewOSBootman");
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmNewOSConfirm");
                   EXPECT_EQ(w.pgConfirm->lblOS->text().toStdString(), "DOS / Windows 3.x");
                   EXPECT_TRUE(w.pgConfirm->mapNew && w.pgConfirm->mapNew->LayoutList);
                   // The text is copied out of the dialog so that it can be compared with the
                   // finished partition after the wizard has closed.
                   sizeLine = w.pgConfirm->lblSize->text().toStdString();
                   QApplication::processEvents();
                   opdialogs::Screenshot(w, "wizard-newos-confirm");
                   w.btnNext->click();
                   return true;
               }});
    window->Action("mnuWizPrepare")->trigger();
    ASSERT_EQ(driver.results, std::vector<int>{mrOK});
    // One box is for the Linux size and one for the label. The ASSERT guards the indexing below.
    ASSERT_EQ(driver.boxes.size(), 2u);
    EXPECT_EQ(driver.boxes[0].caption, "Not enough space available");
    EXPECT_NE(driver.boxes[0].text.find("requires at least 250.0 MB to install"), std::string::npos)
        << driver.boxes[0].text;
    EXPECT_EQ(driver.boxes[1].caption, "Invalid label");
    // The label was typed as dos_6 and is found in upper case.
    VPartition* made = Labelled("DOS_6");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Kind(), VPART_PRIMARY);
    EXPECT_EQ(made->FS()->GetFSType(), FS_FAT);
    EXPECT_GE(made->Size(), SizesFor(VPLAN_OS_DOS).least);
    EXPECT_EQ(sizeLine, WizardMegabytes(made->Size()).toStdString() + " MB") << "the confirmation's size is what was made";
}

TEST_F(NewOSWizardTest, ADiskWithFourPrimaryEntries) {
    driver.On("TfrmNewOS", {[&](QDialog& d) {
                  auto& w = Wizard(d);
                  // Row 1 is the disk that the message calls disk 2. No system is clicked, so the
                  // page's own preselection is used.
                  ToFileSystems(w, 1);
                  w.btnNext->click();
                  w.btnNext->click();
                  EXPECT_EQ(Shown(w), "TfrmNewOSFS");
                  w.btnCancel->click();
                  return true;
              }});
    window->Action("mnuWizPrepare")->trigger();
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].text,
              "A new partition could not be created on disk 2.\n\nYou may have already reached the limit of 4 primary "
              "partitions per disk.");
    // An empty operation list shows that the refused attempt queued nothing.
    EXPECT_FALSE(gVEngine->Builder()->lists.opHead);
}

}  // namespace
