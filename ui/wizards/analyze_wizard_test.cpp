// The analyze wizard on the demo machine: the recommendations for a disk,
// the way between them, a recommended wizard run from its button, and a
// read-only disk that gets none.
#include "dialog_driver.h"
#include "core/prefs.h"
#include "uiwizards/analyze.h"
#include "uiwizards/rebalance.h"

namespace {

class AnalyzeWizardTest : public opdialogs::DialogTest {
protected:
    void SetUp() override {
        opdialogs::DialogTest::SetUp();
        RegisterWizards();
        Make("demo");
        Open();
    }
    // The cast is to a reference, so a dialog of another type throws std::bad_cast here instead of
    // giving a null pointer that fails later.
    static TfrmAnalyze& Wizard(QDialog& d) { return dynamic_cast<TfrmAnalyze&>(d); }
    // A missing page gives an empty name, so the comparison fails with a readable message instead
    // of crashing the run.
    static std::string Shown(TfrmBaseWizardPage* page) { return page ? page->objectName().toStdString() : ""; }
    static void ChooseDisk(TfrmAnalyze& w, int disk) {
        TColumnList* list = w.pgDrive->lstDrives;
        // The click goes to the viewport, because that is the widget of a list which receives
        // mouse events. The row doubles as the zero-based disk index, so 1 is the second disk.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(disk)).center());
    }
};

TEST_F(AnalyzeWizardTest, RecommendationsAndARecommendedWizard) {
    // This answers the create wizard, which the recommendation's button opens further down while
    // the analyze wizard is still up. Cancelling it keeps the test from queueing any work.
    driver.On("TfrmCreate", {[](QDialog& d) {
                  dynamic_cast<TfrmBaseWizard&>(d).btnCancel->click();
                  return true;
              }});
    driver.On("TfrmAnalyze",
              {[&](QDialog& d) {
                   auto& w = Wizard(d);
                   w.btnNext->click();
                   EXPECT_TRUE(w.pgDrive->btnAdvanced == nullptr) << "no advanced settings here";
                   ChooseDisk(w, 1);
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w.CurrentPage()), "TfrmAnalyzeRecommend");
                   EXPECT_EQ(w.helpContext, 143);
                   EXPECT_TRUE(w.reclaim) << "SMALL's clusters can be halved";
                   EXPECT_FALSE(w.rebalance) << "every partition is below its starting minimum";
                   EXPECT_TRUE(w.create) << "two free cylinders in the container";
                   TfrmAnalyzeRecommend* r = w.pgRecommend;
                   // Two of the three answers above are true, so two recommendations are held, and
                   // index 0 is the reclaim one.
                   EXPECT_EQ(r->shown.size(), 2u);
                   EXPECT_EQ(r->index, 0);
                   // Recommendations are forms inside the recommend page's own panel. The wizard's
                   // current page therefore stays the same while this inner form changes, and the
                   // inner Back and Next buttons are not the wizard's.
                   EXPECT_EQ(Shown(static_cast<TfrmBaseWizardPage*>(r->pnlFormBase->CurrentForm())), "TfrmAnalyzeReclaim");
                   EXPECT_FALSE(r->btnBack->isEnabled());
                   EXPECT_TRUE(r->btnNext->isEnabled());
                   QApplication::processEvents();
                   opdialogs::Screenshot(w, "wizard-analyze-recommend");
                   r->btnNext->click();
                   EXPECT_EQ(Shown(static_cast<TfrmBaseWizardPage*>(r->pnlFormBase->CurrentForm())), "TfrmAnalyzeCreate");
                   EXPECT_TRUE(r->btnBack->isEnabled());
                   EXPECT_FALSE(r->btnNext->isEnabled());
                   // The click returns only after the create wizard has been cancelled by the
                   // handler above, so the next lines see the state after that run.
                   w.pgCreate->btnRebalance->click();
                   EXPECT_FALSE(w.pgCreate->btnRebalance->isEnabled()) << "a recommendation runs once per showing";
                   EXPECT_EQ(w.CurrentPage(), w.pgRecommend) << "the analyze wizard stays";
                   EXPECT_EQ(w.btnNext->text().toStdString(), "&Finish");
                   w.btnNext->click();
                   return true;
               }});
    window->Action("mnuWizAnalyze")->trigger();
    EXPECT_EQ(driver.shown, (std::vector<std::string>{"TfrmAnalyze", "TfrmCreate"}));
    // Dialogs are listed in the order they were shown, but results in the order they closed. The
    // inner create wizard ends first, which puts mrCancel before mrOK.
    EXPECT_EQ(driver.results, (std::vector<int>{mrCancel, mrOK}));
    EXPECT_FALSE(gVEngine->Builder()->lists.opHead) << "analyzing changes nothing";
}

TEST_F(AnalyzeWizardTest, AReadOnlyDiskLooksGood) {
    gVEngine->GetPreferences()->SetReadOnly(1, 1);
    driver.On("TfrmAnalyze", {[&](QDialog& d) {
                  auto& w = Wizard(d);
                  w.btnNext->click();
                  ChooseDisk(w, 1);
                  w.btnNext->click();
                  EXPECT_EQ(w.CurrentPage(), w.pgOk);
                  EXPECT_FALSE(w.reclaim || w.rebalance || w.create);
                  EXPECT_EQ(w.btnNext->text().toStdString(), "E&xit");
                  EXPECT_FALSE(w.btnCancel->isEnabled());
                  w.btnBack->click();
                  EXPECT_EQ(w.CurrentPage(), w.pgDrive);
                  // The preference changes while the wizard is open and back on the drive page.
                  // Only a fresh analysis on the following Next can lead to the recommendations.
                  gVEngine->GetPreferences()->SetReadOnly(1, 0);
                  w.btnNext->click();
                  EXPECT_EQ(w.CurrentPage(), w.pgRecommend) << "answers are recomputed each time";
                  w.btnNext->click();
                  return true;
              }});
    window->Action("mnuWizAnalyze")->trigger();
    EXPECT_EQ(driver.results, std::vector<int>{mrOK});
}

}  // namespace
