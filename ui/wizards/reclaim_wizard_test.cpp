// The reclaim wizard driven through its pages: on NT the questions are
// skipped and the halving and new partition are queued and applied; where
// FAT32 can be read the three questions decide the way.
#include <sstream>

#include "dialog_driver.h"
#include "engine/ntlayer.h"
#include "uiwidgets/drivemap.h"
#include "uiwizards/reclaim.h"
#include "uiwizards/rebalance.h"
#include "vmodel/vfilesystem.h"

namespace {

// Drives the reclaim wizard through its pages and then checks what the run left behind. Each test
// opens the demo setup, gives the driver its handlers before it triggers the menu action, and
// looks at the outcome once the trigger has come back. The handlers click through the pages and
// check or collect their names. The first test goes on to apply the queued operations and inspects
// the volumes on the disk image; the second cancels every run and compares the pages it passed
// through.
class ReclaimWizardTest : public opdialogs::DialogTest {
protected:
    void SetUp() override {
        opdialogs::DialogTest::SetUp();
        RegisterWizards();
    }
    static TfrmReclaim& Wizard(QDialog& d) { return dynamic_cast<TfrmReclaim&>(d); }
    static std::string Shown(TfrmReclaim& w) { return w.CurrentPage()->objectName().toStdString(); }
    static void ChooseDisk(TfrmReclaim& w, int disk) {
        TColumnList* list = w.pgDrive->lstDrives;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(disk)).center());
    }
};

TEST_F(ReclaimWizardTest, OnNtTheClustersAreHalvedAndTheSpaceBecomesAPartition) {
    Make("demo");
    Open();
    std::map<std::string, std::map<std::string, std::string>> files;
    // Taken before the wizard runs and kept by label, since the start sector that finds a volume
    // now may be a different one after the apply.
    for (const char* label : {"DATA", "SMALL", "ARCHIVE"}) files[label] = Sums(1, Labelled(label)->Start());
    driver.On("TfrmReclaim", {[&](QDialog& d) {
                                  auto& w = Wizard(d);
                                  opdialogs::Screenshot(w, "wizard-reclaim-welcome");
                                  w.btnNext->click();
                                  EXPECT_EQ(Shown(w), "TfrmReclaimChooseDrive");
                                  ChooseDisk(w, 1);
                                  w.btnNext->click();
                                  return true;
                              },
                              [&](QDialog& d) {
                                  auto& w = Wizard(d);
                                  EXPECT_EQ(Shown(w), "TfrmReclaimConfirmOptimize") << "no question on NT";
                                  EXPECT_EQ(w.pgConfirmOptimize->mode, 1);
                                  EXPECT_EQ(w.helpContext, 155);
                                  EXPECT_EQ(w.pgConfirmOptimize->lblSpace->text().toStdString(), "39.2 MB");
                                  EXPECT_TRUE(w.pgConfirmOptimize->mapNew->LayoutList);
                                  EXPECT_EQ(w.btnNext->text().toStdString(), "&Finish");
                                  QApplication::processEvents();
                                  opdialogs::Screenshot(w, "wizard-reclaim-confirm");
                                  // Back has to land on the disk page, not on a question that was
                                  // never shown. Next then leads to the confirmation without a
                                  // second ChooseDisk, so the chosen disk must survive the way
                                  // back.
                                  w.btnBack->click();
                                  EXPECT_EQ(Shown(w), "TfrmReclaimChooseDrive") << "back past the skipped questions";
                                  w.btnNext->click();
                                  EXPECT_EQ(Shown(w), "TfrmReclaimConfirmOptimize");
                                  w.btnNext->click();
                                  return true;
                              }});
    window->Action("mnuWizReclaim")->trigger();
    // A single mrOK means the dialog ran once and ended through Finish; anything else stops the
    // test before the operations are applied.
    ASSERT_EQ(driver.results, std::vector<int>{mrOK});
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    ASSERT_TRUE(gVEngine->Builder()->lists.opHead) << "Finish queued the reclaim";

    ApplyAtOnce();
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    int fats = 0;
    for (VPartition* p = gVEngine->GetDrive(1)->First(); p; p = p->Next()) {
        if (p->IsFree() || p->FS()->GetFSType() != FS_FAT) continue;
        ++fats;
        auto fsck = FsckCopy(1, p->Start(), p->Size());
        EXPECT_EQ(fsck.status, 0) << p->Start() << "\n" << fsck.out;
        const std::string label = PartitionLabel(p);
        // A FAT volume under another label has no sums from before to compare with, but it still
        // has to pass the file system check above.
        if (files.count(label)) {
            EXPECT_EQ(Sums(1, p->Start()), files[label]) << label;
        }
    }
    // The checks above sit inside the loop, so a disk without FAT volumes would pass them all; the
    // count catches that.
    EXPECT_EQ(fats, 4);
    // The start of SMALL is looked up again because the apply may have moved it. Two sectors make
    // a 1 KB cluster where a sector holds 512 bytes.
    auto info = testsupport::run({"minfo", "-i", ImageAt(1, Labelled("SMALL")->Start()), "::"});
    EXPECT_NE(info.out.find("cluster size: 2 sectors"), std::string::npos) << info.out;
}

TEST_F(ReclaimWizardTest, TheQuestionsDecideTheWay) {
    struct Case {
        const char* what;
        bool multiOS, laptop, fat32;
        std::vector<std::string> pages;
    };
    // A yes to several systems or to the laptop question ends the questions, so the fat32 value of
    // the first two rows is never used. The last two rows differ only in the FAT32 answer and
    // expect the same pages.
    const Case cases[] = {
        {"several systems: no FAT32", true, false, true, {"TfrmReclaimMultiOS", "TfrmReclaimConfirmOptimize"}},
        {"a laptop: no FAT32", false, true, true,
         {"TfrmReclaimMultiOS", "TfrmReclaimLaptop", "TfrmReclaimConfirmOptimize"}},
        {"FAT32 wanted, but no FAT volume above 260 MB", false, false, true,
         {"TfrmReclaimMultiOS", "TfrmReclaimLaptop", "TfrmReclaimConvertFat32", "TfrmReclaimConfirmOptimize"}},
        {"FAT32 not wanted", false, false, false,
         {"TfrmReclaimMultiOS", "TfrmReclaimLaptop", "TfrmReclaimConvertFat32", "TfrmReclaimConfirmOptimize"}},
    };
    // The program runs on NT only; the system it asks about afterwards
    // reads FAT32.
    Make("demo");
    Open();
    SetIni("platform", "win98");
    SetIni("version", "4.10.1998");
    ASSERT_TRUE(IsFAT32Supported());
    for (const Case& c : cases) {
        std::vector<std::string> pages;
        driver.On("TfrmReclaim", {[&](QDialog& d) {
                      auto& w = Wizard(d);
                      w.btnNext->click();
                      ChooseDisk(w, 1);
                      w.btnNext->click();
                      // At most three questions come before the confirmation, so four rounds are
                      // enough, and a page that does not give way cannot hang the test.
                      for (int step = 0; step < 4 && Shown(w) != "TfrmReclaimConfirmOptimize"; ++step) {
                          pages.push_back(Shown(w));
                          const std::string page = pages.back();
                          const bool yes = page == "TfrmReclaimMultiOS" ? c.multiOS
                                           : page == "TfrmReclaimLaptop" ? c.laptop
                                                                         : c.fat32;
                          // A page that is no question ends the loop; its name is then pushed a
                          // second time below, so the list cannot match the expected one.
                          auto* question = dynamic_cast<TfrmReclaimQuestion*>(w.CurrentPage());
                          if (!question) break;
                          (yes ? question->radYes : question->radNo)->click();
                          if (page == "TfrmReclaimConvertFat32") opdialogs::Screenshot(w, "wizard-reclaim-fat32");
                          w.btnNext->click();
                      }
                      pages.push_back(Shown(w));
                      // Closes the dialog so that trigger() returns, with nothing queued that the
                      // next case would find.
                      w.btnCancel->click();
                      return true;
                  }});
        window->Action("mnuWizReclaim")->trigger();
        EXPECT_EQ(pages, c.pages) << c.what;
        EXPECT_FALSE(gVEngine->Builder()->lists.opHead) << c.what << ": Cancel queues nothing";
    }
}

}  // namespace
