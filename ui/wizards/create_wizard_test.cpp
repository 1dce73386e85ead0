// The create wizard driven from the main window's menu entry: a logical
// FAT partition planned on disk 1 of "demo", its size and label checked
// on the way, created on Finish and applied at once.
#include "dialog_driver.h"
#include "uiwidgets/drivemap.h"
#include "uiwizards/create.h"
#include "uiwizards/rebalance.h"
#include "vmodel/vfilesystem.h"
#include "wizards/layout.h"

namespace {

// The partitions as start:size (whole cylinders, as the plan shows them).
std::string Partitions(const VLayoutItem* list) {
    // A cylinder is 16065 sectors, 255 heads of 63. Adding 63 before dividing makes up for a lead
    // track that isn't counted in the size, and the start is rounded down past it: start 16128
    // with size 48132 gives "1:3 ".
    std::string out;
    for (const VLayoutItem* p = list; p; p = p->next)
        if (!p->IsFree() && !p->IsExtended()) out += std::to_string(p->start / 16065) + ":" + std::to_string((p->size + 63) / 16065) + " ";
    return out;
}

std::string Partitions(VDrive* d) {
    // The same text as above, taken from the live partitions, so that a planned layout and the
    // finished disk can be compared as strings.
    std::string out;
    for (VPartition* p = d->First(); p; p = p->Next())
        if (!p->IsFree() && !p->IsContainer()) out += std::to_string(p->Start() / 16065) + ":" + std::to_string((p->Size() + 63) / 16065) + " ";
    return out;
}

class CreateWizardTest : public opdialogs::DialogTest {
protected:
    void SetUp() override {
        opdialogs::DialogTest::SetUp();
        RegisterWizards();
        Make("demo");
        Open();
    }
    // Throws std::bad_cast if the dialog is not the create wizard, so a mix-up shows at once.
    static TfrmCreate& Wizard(QDialog& d) { return dynamic_cast<TfrmCreate&>(d); }
    static std::string Shown(TfrmCreate& w) { return w.CurrentPage()->objectName().toStdString(); }
};

TEST_F(CreateWizardTest, ALogicalFatPartitionFromTheMenuToTheDisk) {
    std::map<std::string, std::map<std::string, std::string>> files;
    // Checksums of the files on the existing partitions, taken before anything is changed. They
    // are compared after the apply, to show that planning around these partitions left their
    // contents intact.
    for (const char* label : {"DATA", "SMALL", "ARCHIVE"}) files[label] = Sums(1, Labelled(label)->Start());
    // These are declared outside the handler because they are checked after the wizard has closed.
    std::size_t boxes = 0;
    std::string planned, sizeLine;
    driver.On("TfrmCreate",
              {[&](QDialog& d) {
                   auto& w = Wizard(d);
                   opdialogs::Screenshot(w, "wizard-create-welcome");
                   w.btnNext->click();
                   TColumnList* list = w.pgDrive->lstDrives;
                   // Row 1 is the disk with index 1, which the confirmation later shows to the
                   // user as number 2.
                   QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmCreateFS");
                   EXPECT_EQ(w.pgFS->GetFSType(), FS_FAT) << "FAT is the default";
                   w.pgFS->btnNTFS->click();
                   EXPECT_EQ(w.pgFS->GetFSType(), FS_NTFS);
                   w.pgFS->btnFAT->click();
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmCreateSize");
                   EXPECT_FALSE(w.pgSize->couldNotPlan);
                   EXPECT_LE(w.pgSize->smallest, w.pgSize->recommended);
                   EXPECT_LE(w.pgSize->recommended, w.pgSize->largest);
                   opdialogs::Screenshot(w, "wizard-create-size");
                   w.pgSize->edtSize->setText("999");
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmCreateSize") << "a size above the largest stays";
                   // Counted after the size error, so that the checks after the run can show that
                   // the bad label added exactly one box and the accepted steps none.
                   boxes = driver.boxes.size();
                   // The bounds check sees 20.7, but the planner is asked for 20 whole megabytes,
                   // which is 40960 sectors. That is why the made partition is compared with 20
                   // further down.
                   w.pgSize->edtSize->setText("20.7");
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmCreateLabel");
                   // The keys are typed one by one because the upper-casing reacts to textEdited,
                   // which setText does not emit.
                   QTest::keyClicks(w.edtLabel, "bad.name");
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmCreateLabel") << "a full stop is not taken";
                   w.edtLabel->clear();
                   QTest::keyClicks(w.edtLabel, "new  ");
                   EXPECT_EQ(w.edtLabel->text().toStdString(), "NEW  ") << "typed in upper case";
                   w.btnNext->click();
                   EXPECT_EQ(Shown(w), "TfrmCreateConfirm");
                   EXPECT_EQ(w.edtLabel->text().toStdString(), "NEW") << "trailing blanks are cut";
                   sizeLine = w.pgConfirm->lblSize->text().toStdString();
                   EXPECT_EQ(w.pgConfirm->lblFileSystemType->text().toStdString(), "FAT");
                   EXPECT_EQ(w.pgConfirm->lblDrive->text().toStdString(), "2");
                   EXPECT_TRUE(w.pgConfirm->mapNew && w.pgConfirm->mapNew->LayoutList);
                   // Kept as text, so that the comparison after Finish needs nothing from the
                   // page.
                   if (w.pgConfirm->mapNew) planned = Partitions(w.pgConfirm->mapNew->LayoutList);
                   EXPECT_FALSE(gVEngine->Builder()->lists.opHead) << "nothing is queued before Finish";
                   // Lets the pending paint and layout events run, so that the screenshot shows
                   // the finished page.
                   QApplication::processEvents();
                   opdialogs::Screenshot(w, "wizard-create-confirm");
                   w.btnNext->click();
                   return true;
               }});
    // The handler above runs inside this call, and the wizard has closed by the time it returns.
    window->Action("mnuWizCreate")->trigger();
    ASSERT_EQ(driver.results, std::vector<int>{mrOK});
    // The boxes are indexed below, so the test stops here if either of the two expected errors is
    // missing.
    ASSERT_GE(driver.boxes.size(), 2u);
    EXPECT_EQ(driver.boxes[0].caption, "Invalid size");
    // The first 37 characters end before the allowed range, whose numbers depend on the free space
    // of the demo disk.
    EXPECT_EQ(driver.boxes[0].text.substr(0, 37), "You entered a size of 999.0 MB, which");
    EXPECT_EQ(driver.boxes.size(), boxes + 1) << "one box for the label";
    EXPECT_NE(driver.boxes.back().text.find("Invalid characters"), std::string::npos) << driver.boxes.back().text;
    // Emptied so that the loop after the apply reports only boxes raised by the apply itself.
    driver.boxes.clear();

    VPartition* made = Labelled("NEW");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Kind(), VPART_LOGICAL);
    EXPECT_GE(made->Size(), 20u * 2048) << "at least the 20 MB asked";
    // The free region there is used whole: more than asked, and the
    // confirmation said so.
    EXPECT_GT(made->Size(), 21u * 2048);
    EXPECT_EQ(sizeLine, WizardMegabytes(made->Size()).toStdString() + " MB");
    EXPECT_EQ(Partitions(gVEngine->GetDrive(1)), planned) << "Finish made what the new map showed";
    ApplyAtOnce();
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    // Looked up again, so that the checks below don't depend on a pointer from before the apply.
    made = Labelled("NEW");
    ASSERT_TRUE(made);
    // The size is read from the partition table in the disk image, which shows that the partition
    // was really written and not just kept in the model.
    EXPECT_EQ(entest::SfdiskEntry(Image(1), made->Start()).size, made->Size());
    for (VPartition* p = gVEngine->GetDrive(1)->First(); p; p = p->Next()) {
        if (p->IsFree() || p->FS()->GetFSType() != FS_FAT) continue;
        // The check runs on a copy, so the image that the checksums are read from stays untouched.
        auto fsck = FsckCopy(1, p->Start(), p->Size());
        EXPECT_EQ(fsck.status, 0) << PartitionLabel(p) << "\n" << fsck.out;
        const std::string label = PartitionLabel(p);
        // The new partition has no earlier checksums. Without this test, the subscript would add
        // an empty entry for it and compare against that.
        if (files.count(label)) {
            EXPECT_EQ(Sums(1, p->Start()), files[label]) << label;
        }
    }
}

TEST_F(CreateWizardTest, SizeTextsAreWholeMegabytes) {
    struct Case {
        const char* text;
        u32 sectors;
    };
    // A fraction or a unit after the number is dropped, and a text that doesn't begin with a digit
    // counts as 0.
    const Case cases[] = {{"845.1", 845 * 2048}, {"845", 845 * 2048}, {"", 0}, {"x12", 0}, {"7 MB", 7 * 2048}};
    for (const Case& c : cases) EXPECT_EQ(SizeTextSectors(c.text), c.sectors) << c.text;
}

}  // namespace
