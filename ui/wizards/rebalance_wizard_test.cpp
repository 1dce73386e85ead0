// The redistribute wizard driven as a user would, from the main window's
// menu entry through its pages and the advanced page to Finish, then
// applied at once; its navigation and the advanced page's settings.
// "crash": C: (FAT16, 4 cylinders), DATA16 (FAT16, 5) and DATA32 (FAT32,
// 10) in a container, eleven cylinders free.
#include <sstream>

#include "dialog_driver.h"
#include "core/prefs.h"
#include "uiwidgets/drivemap.h"
#include "uiwidgets/partpanel.h"
#include "uiwizards/rebalance.h"
#include "vmodel/vfilesystem.h"
#include "wizards/layout.h"

namespace {

using opdialogs::Child;

// Writes start:size pairs in list order and leaves out free space and the extended container. A
// partition at sector 63 with 64197 sectors reads "63:64197 ".
std::string Partitions(const VLayoutItem* list) {
    std::ostringstream o;
    for (const VLayoutItem* p = list; p; p = p->next)
        if (!p->IsFree() && !p->IsExtended()) o << p->start << ":" << p->size << " ";
    return o.str();
}

// Gives the live model in the same text form as the overload for layout lists, so that a plan and
// the disk can be compared as strings.
std::string Partitions(VDrive* d) {
    std::ostringstream o;
    for (VPartition* p = d->First(); p; p = p->Next())
        if (!p->IsFree() && !p->IsContainer()) o << p->Start() << ":" << p->Size() << " ";
    return o.str();
}

class RebalanceWizardTest : public opdialogs::DialogTest {
protected:
    void SetUp() override {
        opdialogs::DialogTest::SetUp();
        RegisterWizards();
        Make("crash");
        Open();
    }
    // Operations wait in the builder's list, so a head that is not null means something is queued.
    static bool Queued() { return gVEngine->Builder()->lists.opHead != nullptr; }
    static TfrmRebalance& Wizard(QDialog& d) { return dynamic_cast<TfrmRebalance&>(d); }
    // Pending events run first, so that the picture shows the page after its latest changes.
    static void Shot(QWidget& w, const char* name) {
        QApplication::processEvents();
        opdialogs::Screenshot(w, name);
    }
    static void ClickLine(TColumnList* list, int line) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(line)).center());
    }
};

TEST_F(RebalanceWizardTest, FromTheMenuToTheAppliedRedistribution) {
    VPartition* data16 = Labelled("DATA16");
    VPartition* data32 = Labelled("DATA32");
    ASSERT_TRUE(data16 && data32);
    // These are taken before anything changes and compared again after the redistribution has been
    // applied.
    const auto sums16 = Sums(0, data16->Start()), sums32 = Sums(0, data32->Start());
    // Both values are filled in by the steps and read after the dialogs have closed.
    std::string planned;
    u32 systemFlags = 0;
    // This dialog opens from inside a step of the wizard, so its handler must be in place before
    // the wizard starts.
    driver.On("TfrmAdvanced", {[&](QDialog& d) {
        auto& page = dynamic_cast<TfrmAdvanced&>(d);
        // Until the map exists the step answers false and touches nothing else on the page.
        if (!page.driveMap) return false;  // the page has not been shown yet
        EXPECT_GE(page.pnlCurrent->findChildren<TPartPanel*>().size(), 3) << "the disk map of the disk";
        EXPECT_TRUE(page.chkAllowMove->isHidden()) << "the redistribution never moves on the user's say";
        EXPECT_EQ(page.lblPageHeader->text().toStdString(), "Advanced options for disk 1");
        EXPECT_EQ(page.lstPartitions->count(), 3);
        EXPECT_EQ(page.lstPartitions->GetStr(0).substr(0, 2), "C:");
        ClickLine(page.lstPartitions, 0);
        EXPECT_TRUE(page.chkAllowResize->isChecked());
        Shot(page, "wizard-advanced");
        // Turning resizing off for C: should disable the minimum size field and set
        // VPLAN_NO_RESIZE in the flags read below.
        page.chkAllowResize->click();
        EXPECT_FALSE(page.edtMinSizeMB->isEnabled());
        systemFlags = page.Selected()->GetPlanMark(nullptr);
        page.btnOk->click();
        return true;
    }});
    // Each of the three steps ends by pressing Next, so the following step begins on the following
    // page.
    driver.On("TfrmRebalance",
              {[&](QDialog& d) {
                   auto& w = Wizard(d);
                   EXPECT_EQ(w.CurrentPage(), w.pgWelcome);
                   EXPECT_FALSE(w.btnBack->isEnabled());
                   EXPECT_EQ(w.helpContext, 144);
                   Shot(w, "wizard-rebalance-welcome");
                   w.btnNext->click();
                   return true;
               },
               [&](QDialog& d) {
                   auto& w = Wizard(d);
                   EXPECT_EQ(w.CurrentPage(), w.pgDrive);
                   EXPECT_EQ(w.helpContext, 145);
                   EXPECT_EQ(w.pgDrive->lstDrives->count(), 1);
                   EXPECT_EQ(w.pgDrive->lstDrives->GetStr(0).substr(0, 2), "1|");
                   ClickLine(w.pgDrive->lstDrives, 0);
                   Shot(w, "wizard-rebalance-disk");
                   // The advanced page opens and is closed by its own handler here, so the plan
                   // made by the Next below already keeps C: at its size.
                   w.pgDrive->btnAdvanced->click();
                   w.btnNext->click();
                   return true;
               },
               [&](QDialog& d) {
                   auto& w = Wizard(d);
                   EXPECT_EQ(w.CurrentPage(), w.pgConfirm);
                   EXPECT_EQ(w.btnNext->text().toStdString(), "&Finish");
                   EXPECT_EQ(w.helpContext, 146);
                   EXPECT_FALSE(Queued()) << "nothing is queued before Finish";
                   // The planned layout is noted before Finish and compared twice later: with the
                   // model once the operations are queued, and with the disk once they are
                   // applied.
                   planned = Partitions(w.pgConfirm->mapNew->LayoutList);
                   // Were the plan equal to the present layout, the later comparisons would prove
                   // nothing.
                   EXPECT_NE(planned, Partitions(w.pgConfirm->mapCurrent->LayoutList));
                   Shot(w, "wizard-rebalance-confirm");
                   w.btnNext->click();
                   return true;
               }});
    window->Action("mnuWizRebalance")->trigger();
    // One result comes from the advanced page and one from the wizard.
    ASSERT_EQ(driver.results, (std::vector<int>{mrOK, mrOK}));
    // No message box is expected, so one that appeared is reported with its text.
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    EXPECT_TRUE(systemFlags & VPLAN_NO_RESIZE);
    // Four cylinders of 16065 sectors are 64260; less the 63 sectors before the partition that
    // leaves 64197.
    EXPECT_EQ(Labelled("SYSTEM")->Size(), 4 * 16065u - 63) << "C: was kept as it is";
    EXPECT_EQ(Partitions(gVEngine->GetDrive(0)), planned) << "Finish queued what the new map showed";
    ASSERT_TRUE(Queued());

    ApplyAtOnce();
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    for (auto [label, sums] : {std::pair{"DATA16", sums16}, std::pair{"DATA32", sums32}}) {
        // The partition is looked up again by its label, because the disks have been read again
        // and the pointers from the start of the test may no longer hold.
        VPartition* p = Labelled(label);
        ASSERT_TRUE(p) << label;
        // The partition table in the image, not just the model, must carry the new size.
        EXPECT_EQ(entest::SfdiskEntry(Image(0), p->Start()).size, p->Size()) << label;
        // The file system has to pass its check at the new place and size, and its sums must equal
        // those taken before the move.
        auto fsck = FsckCopy(0, p->Start(), p->Size());
        EXPECT_EQ(fsck.status, 0) << label << "\n" << fsck.out;
        EXPECT_EQ(Sums(0, p->Start()), sums) << label;
    }
    EXPECT_EQ(Partitions(gVEngine->GetDrive(0)), planned) << "the disks read again are the plan";
}

TEST_F(RebalanceWizardTest, ReadOnlyDiskAndTheWayBack) {
    PREFERENCES* prefs = gVEngine->GetPreferences();
    ASSERT_TRUE(prefs);
    // Disk 0 is marked before the wizard opens, and the mark is lifted in the middle of the run.
    prefs->SetReadOnly(0, 1);
    driver.On("TfrmRebalance", {[&](QDialog& d) {
                                    Wizard(d).btnNext->click();
                                    return true;
                                },
                                [&](QDialog& d) {
                                    auto& w = Wizard(d);
                                    w.btnHint->click();
                                    EXPECT_EQ(driver.helpContexts, std::vector<int>{145}) << "the disk page's hints";
                                    w.btnNext->click();
                                    EXPECT_EQ(w.CurrentPage(), w.pgDrive) << "a read-only disk keeps the wizard here";
                                    // The same Next must now succeed without the wizard being
                                    // reopened, so the preference has to be looked up on each
                                    // press.
                                    prefs->SetReadOnly(0, 0);
                                    w.btnNext->click();
                                    EXPECT_EQ(w.CurrentPage(), w.pgConfirm);
                                    w.btnBack->click();
                                    EXPECT_EQ(w.CurrentPage(), w.pgDrive) << "back from the confirmation is the disk page";
                                    // The confirmation had changed this button to Finish, so going
                                    // back must restore its text.
                                    EXPECT_EQ(w.btnNext->text().toStdString(), "&Next >");
                                    w.btnBack->click();
                                    EXPECT_EQ(w.CurrentPage(), w.pgWelcome);
                                    EXPECT_FALSE(w.btnBack->isEnabled());
                                    w.btnCancel->click();
                                    return true;
                                }});
    window->Action("mnuWizRebalance")->trigger();
    ASSERT_EQ(driver.results, std::vector<int>{mrCancel});
    // Only the refused Next gives a box; the one after the mark is lifted passes silently.
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].text, "The drive you selected is marked as Read-Only in preferences, and is not available.");
    // The confirmation was reached and left again, which must not queue anything.
    EXPECT_FALSE(Queued());
}

TEST_F(RebalanceWizardTest, AdvancedPageSettings) {
    TfrmRebalance wizard(window.get());
    TfrmAdvanced page;
    // The advanced page counts disks from 1, so this is the disk the rest of the test calls 0.
    ASSERT_TRUE(page.FillPartitions(1));
    ASSERT_EQ(page.lstPartitions->count(), 3);
    struct Typed {
        const char* text;
        u32 minimum;
    };
    // The leading whole number counts as megabytes of 2048 sectors: "250.7" gives 250 * 2048 =
    // 512000, "40x" gives 81920, and text without a leading number gives 0.
    const Typed typed[] = {{"250.7", 512000}, {"abc", 0}, {"40x", 40 * 2048}};
    page.lstPartitions->setCurrentRow(1);  // DATA16, 39.2 MB
    for (const Typed& t : typed) {
        page.edtMinSizeMB->setText(t.text);
        // The page is not run as a dialog here, so the handler for leaving the field is called
        // directly.
        page.edtMinSizeMBExit();
        // Starting from 1 proves that the 0 expected for "abc" was really written by GetPlanMark.
        u32 minimum = 1;
        const u32 flags = page.Selected()->GetPlanMark(&minimum);
        EXPECT_EQ(minimum, t.minimum) << t.text;
        EXPECT_EQ(flags & VPLAN_MINIMUM, VPLAN_MINIMUM) << t.text << ": flags unchanged";
    }
    // The stored minimum for this text was 512000 sectors, as checked above, yet the field shows
    // no more than the partition's own 39.2 MB.
    page.edtMinSizeMB->setText("250.7");
    page.edtMinSizeMBExit();
    EXPECT_EQ(page.edtMinSizeMB->text().toStdString(), "39.2") << "at most the partition's size is shown";

    page.lstPartitions->setCurrentRow(2);  // DATA32
    EXPECT_EQ(page.lblRange->text().toStdString().substr(0, 6), "256.5-") << "a FAT32 range starts at its floor";
    page.chkAllowResize->click();
    EXPECT_TRUE(page.Selected()->GetPlanMark(nullptr) & VPLAN_NO_RESIZE);
    page.chkAllowMove->click();
    EXPECT_TRUE(page.Selected()->GetPlanMark(nullptr) & VPLAN_NO_MOVE);

    // The reset asks first. The answer is set before the press, and the two presses below leave
    // two boxes.
    driver.answers = {MsgAnswer::no};
    page.btnResetClick();
    EXPECT_TRUE(page.Selected()->GetPlanMark(nullptr) & VPLAN_NO_RESIZE) << "No keeps the settings";
    driver.answers = {MsgAnswer::yes};
    page.btnResetClick();
    ASSERT_EQ(driver.boxes.size(), 2u);
    EXPECT_EQ(driver.boxes[1].text, "Reset all settings to default?");
    for (int row = 0; row < page.lstPartitions->count(); ++row) {
        page.lstPartitions->setCurrentRow(row);
        // Starting from 0 means that a positive value must come from the mark. After the reset
        // VPLAN_MINIMUM is the sole flag in each row.
        u32 minimum = 0;
        EXPECT_EQ(page.Selected()->GetPlanMark(&minimum), VPLAN_MINIMUM) << row;
        EXPECT_GT(minimum, 0u) << row;
    }
    // The last row is DATA32, whose resizing was turned off above, so these controls show that the
    // page follows the reset mark.
    EXPECT_TRUE(page.chkAllowResize->isChecked());
    EXPECT_TRUE(page.edtMinSizeMB->isEnabled());
}

}  // namespace
