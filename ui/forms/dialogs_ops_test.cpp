// The create, label, format, delete, hide, convert, retest and drive-letter
// dialogs through their named controls; each refusal shows its message and
// leaves the model as it was.
#include <QKeyEvent>

#include "dialogs_fixture.h"
#include "uiforms/dlgconvert.h"
#include "uiforms/dlgcreate.h"
#include "uiforms/dlglabels.h"
#include "uiforms/dlglaunch.h"
#include "vmodel/vlimits.h"

namespace {

using formstest::DialogTest;

// Sends real key presses, so the edit's own key handling runs; setText would go past the length
// and character checks. Only Latin-1 characters can be typed this way.
void Type(QWidget* w, const QString& text) {
    for (QChar c : text) QTest::keyClick(w, c.toLatin1());
}

// mixed, disk 1: DATA (D:), swap, free, then in the extended partition
// SMALL (E:), home, free, ARCHIVE (F:), and free space after it.
class OpsDialogs : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Make("mixed");
        Open();
    }
    // Operations waiting in the queue; the tests use it to tell a dialog that queued something
    // from one that only closed.
    u32 Pending() const { return gVEngine->Builder()->GetOperationCount(); }
};

TEST_F(OpsDialogs, CreateOffersWhatTheRegionAllowsAndKeepsTheEndPlacement) {
    // Outside the extended partition with no room for a logical one.
    Select(FreeAt(0, 32130));
    {
        // The dialog lives in its own block, so it is gone before another region is selected for
        // the second one.
        TdlgCreatePart d(window.get());
        Shoot(d, "create");
        EXPECT_EQ(d.helpContext, 67);
        EXPECT_FALSE(d.rdoLogical->isEnabled());
        EXPECT_TRUE(d.rdoPrimary->isChecked());
        // Too small for FAT32: not offered; Unformatted always is.
        EXPECT_EQ(d.cbxPartType->findData(13), -1);
        EXPECT_EQ(d.cbxPartType->GetStr(d.cbxPartType->count() - 1), "Unformatted");
        EXPECT_EQ(d.cbxPartType->GetVal(-10), 1);
        // Several letters: the list, at the command's letter.
        EXPECT_TRUE(d.cbxDriveLetters->isVisibleTo(&d));
        EXPECT_FALSE(d.lblDriveLetterVal->isVisibleTo(&d));
    }
    // In the extended partition's free region, at its end.
    VPartition* region = FreeAt(1, 112455);
    ASSERT_NE(region, nullptr);
    // Worked out before the dialog opens, because creating the partition changes the drive's list
    // and the region's pointer should not be used after that.
    const u32 regionEnd = region->Start() + region->Size();
    Select(region);
    TdlgCreatePart d(window.get());
    d.rdoEndFS->click();
    CI_CREATE* c = d.Command();
    // Reads the limits anew at each call, since changing the type or the size moves them. The end
    // placement holds when start plus size still meets the region's end.
    auto atEnd = [&] { return c->Limits()->start + c->Limits()->size == regionEnd; };
    EXPECT_TRUE(atEnd());
    // Type 1 comes last on purpose: it is the one of the three that takes a label, and the typing
    // below needs the label edit enabled.
    for (u8 type : {u8{16}, u8{12}, u8{1}}) {
        d.cbxPartType->setCurrentIndex(d.cbxPartType->findData(type));
        d.cbxPartTypeChange();
        EXPECT_TRUE(atEnd()) << int{type};
        // Unformatted and swap take no label.
        EXPECT_EQ(d.edtNewLabel->isEnabled(), type == 1) << int{type};
    }
    // Leaving the edit settles the size, so the text afterwards is the command's own size to one
    // decimal and need not be the 5 that was entered.
    d.edtSize->setText("5");
    d.edtSizeExit();
    EXPECT_TRUE(atEnd());
    EXPECT_EQ(d.edtSize->text(), QString::asprintf("%.1f", c->sizeMB));
    // Typing past the label's length for FAT beeps and keeps the label.
    d.edtNewLabel->setFocus();
    // Twelve letters are typed and eleven stay; the twelfth gives the one beep.
    Type(d.edtNewLabel, "ABCDEFGHIJKL");
    EXPECT_EQ(d.edtNewLabel->text(), "ABCDEFGHIJK");
    EXPECT_EQ(driver.beeps, 1);
    Type(d.edtNewLabel, ".");
    EXPECT_EQ(driver.beeps, 2);
    d.edtNewLabel->setText("NEWONE");
    d.btnOKClick();
    EXPECT_EQ(d.result(), mrOK) << LastBox();
    EXPECT_EQ(Pending(), 1u);
    // Fetched again through the current selection, which after OK stands on the new partition.
    VPartition* made = gVEngine->GetDrive(1)->GetPartition(static_cast<s16>(gCurPartition));
    EXPECT_EQ(PartitionLabel(made), "NEWONE");
    EXPECT_EQ(made->Start() + made->Size(), regionEnd);
}

// A label entered before the switch to a type without one must not reach the new partition: the
// label is disabled at the switch, and by the end of OK the edit is empty.
TEST_F(OpsDialogs, ANoLabelTypeEmptiesTheLabelAtOK) {
    Select(FreeAt(1, 112455));
    TdlgCreatePart d(window.get());
    d.edtNewLabel->setText("GONE");
    d.cbxPartType->setCurrentIndex(d.cbxPartType->findData(16));
    d.cbxPartTypeChange();
    EXPECT_FALSE(d.lblNewLabel->isEnabled());
    d.btnOKClick();
    EXPECT_EQ(d.result(), mrOK) << LastBox();
    EXPECT_EQ(d.edtNewLabel->text(), "");
    EXPECT_EQ(Pending(), 1u);
}

// Each row: a dialog given a wrong or unchanged value; its message, the
// dialog's state, and no operation queued.
TEST_F(OpsDialogs, RefusalsShowTheirMessageAndChangeNothing) {
    // The select step runs first, because the dialogs work on the current selection, and act then
    // builds its own dialog and plays the user. The message is compared with the last box shown;
    // an empty one means that no box may appear.
    struct Row {
        const char* name;
        std::function<VPartition*()> select;
        std::function<bool()> act;  // true: the dialog stayed open
        const char* message;
    };
    // Act returns true when the dialog ended as its row expects. A result of 0 means it is still
    // open for another try; the drive-letter row instead expects it to close with mrCancel.
    const Row rows[] = {
        {"label with invalid characters", [&] { return ByLabel(1, "SMALL"); },
         [&] {
             TdlgLabel d(window.get());
             Shoot(d, "label");
             d.edtNewLabel->setText("A.B");
             d.btnOKClick();
             // The refused text is left selected, so typing replaces it.
             return d.result() == 0 && d.edtNewLabel->selectedText() == "A.B";
         },
         "Error #972\nInvalid characters in the label."},
        {"label too long", [&] { return ByLabel(1, "SMALL"); },
         [&] {
             TdlgLabel d(window.get());
             // Twelve letters, one more than the eleven a FAT label holds.
             d.edtNewLabel->setText("TWELVELETTER");
             d.btnOKClick();
             return d.result() == 0;
         },
         "Error #971\nThe label entered was too long."},
        {"label with a leading blank", [&] { return ByLabel(1, "SMALL"); },
         [&] {
             TdlgLabel d(window.get());
             d.edtNewLabel->setText(" X");
             d.btnOKClick();
             return d.result() == 0;
         },
         "Error #973\nVolume Label cannot have leading spaces."},
        {"create with a pasted bad label", [&] { return FreeAt(1, 112455); },
         [&] {
             TdlgCreatePart d(window.get());
             // Set directly, as a paste would, so the key checks never see the star and OK has to
             // catch it.
             d.edtNewLabel->setText("A*B");
             d.btnOKClick();
             return d.result() == 0;
         },
         "Error #972\nInvalid characters in the label."},
        {"create with a size below the region's smallest", [&] { return FreeAt(1, 112455); },
         [&] {
             TdlgCreatePart d(window.get());
             d.edtSize->setText("0.5");
             d.edtSizeExit();
             // Raised to the smallest, never below it.
             const CI_CREATE* c = d.Command();
             // The size is raised to the minimum or to less than 16065 sectors above it, and the
             // edit shows the size that was settled on. No message goes with this correction.
             return c->sizeSectors >= c->minSectors && c->sizeSectors < c->minSectors + 16065 &&
                    d.edtSize->text() == QString::asprintf("%.1f", c->sizeMB);
         },
         ""},
        {"delete confirmed with the wrong label", [&] { return ByLabel(1, "ARCHIVE"); },
         [&] {
             CI_DELETE cmd;
             TdlgDelete d(window.get(), cmd);
             // One letter too many, so a comparison of only the beginning would wrongly accept it.
             d.edtEnterCurLabel->setText("ARCHIVES");
             d.btnOKClick();
             return d.result() == 0;
         },
         "Error #968\nIncorrect Volume Label entered, Deletion not performed."},
        {"format confirmed with the wrong label", [&] { return ByLabel(1, "ARCHIVE"); },
         [&] {
             TdlgFormatConf d(window.get());
             // ARCHIVE has a label, so NO NAME does not confirm it. The format dialog must not
             // open either, which the empty list of modal runs shows.
             d.edtEnterCurLabel->setText("NO NAME");
             d.btnContinueClick();
             return d.result() == 0 && driver.modals.empty();
         },
         "Error #968\nIncorrect Volume Label entered, Deletion not performed."},
        {"drive letter unchanged", [&] { return ByLabel(1, "ARCHIVE"); },
         [&] {
             TdlgChgDriveLetter d(window.get());
             // OK with the current letter still chosen.
             d.btnOkClick();
             return d.result() == mrCancel;
         },
         "Error #952\nValue entered is the same as the current value. No change made."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Select(r.select());
        // Cleared for each row, or a message from an earlier row could satisfy this one.
        driver.boxes.clear();
        driver.modals.clear();
        EXPECT_TRUE(r.act());
        EXPECT_EQ(LastBox(), r.message);
        // The machine is shared by all rows, so an operation queued by one would fail this check
        // there and in the rows after it.
        EXPECT_EQ(Pending(), 0u);
    }
}

TEST_F(OpsDialogs, ConfirmationsTakeTheLabelInAnyCaseAndNoNameForNone) {
    // ARCHIVE typed in small letters confirms its delete.
    Select(ByLabel(1, "ARCHIVE"));
    {
        CI_DELETE cmd;
        TdlgDelete d(window.get(), cmd);
        Shoot(d, "delete");
        EXPECT_EQ(d.lblPartID->text().left(20), "Selected partition: ");
        EXPECT_EQ(d.lblCurVolLabelVal->text(), "ARCHIVE");
        // The delete dialog only confirms: ARCHIVE is still there for the format below, and the
        // single operation counted at the end is the format's.
        d.edtEnterCurLabel->setText("archive");
        d.btnOKClick();
        EXPECT_EQ(d.result(), mrOK);
    }
    // The format's confirmation leads to the format dialog, whose result it takes.
    driver.onModal = [&](QDialog& dlg) {
        auto* f = dynamic_cast<TdlgFormat*>(&dlg);
        if (!f) return int{mrCancel};
        Shoot(*f, "format");
        EXPECT_EQ(f->cbxPartType->GetStr(0), "FAT");
        // A detour through a type without a label, which disables and empties the edit. The label
        // is entered only after the return to FAT, as one entered earlier would be lost.
        f->cbxPartType->setCurrentIndex(f->cbxPartType->findData(12));
        f->cbxPartTypeChange();
        EXPECT_FALSE(f->edtNewLabel->isEnabled());
        EXPECT_EQ(f->edtNewLabel->text(), "");
        f->cbxPartType->setCurrentIndex(0);
        f->cbxPartTypeChange();
        f->edtNewLabel->setText("FRESH");
        f->btnOKClick();
        return f->result();
    };
    TdlgFormatConf conf(window.get());
    Shoot(conf, "format-confirm");
    conf.edtEnterCurLabel->setText("Archive");
    conf.btnContinueClick();
    EXPECT_EQ(conf.result(), mrOK) << LastBox();
    EXPECT_EQ(driver.modals, std::vector<std::string>{"TdlgFormat"});
    EXPECT_EQ(Pending(), 1u);
    EXPECT_EQ(PartitionLabel(ByLabel(1, "FRESH")), "FRESH");
}

TEST_F(OpsDialogs, LetterHideRetestAndConvertDialogs) {
    Select(ByLabel(1, "ARCHIVE"));
    {
        TdlgChgDriveLetter d(window.get());
        Shoot(d, "drive-letter");
        EXPECT_EQ(d.lblCurDriveLetterVal->text(), "F:");
        EXPECT_EQ(d.cbxDriveLetters->currentText(), "F:");
        // The letters other volumes hold are not offered.
        for (const char* used : {"C:", "D:", "E:", "G:"}) EXPECT_EQ(d.cbxDriveLetters->findText(used), -1) << used;
        d.cbxDriveLetters->setCurrentIndex(d.cbxDriveLetters->findText("Q:"));
        d.btnOkClick();
        EXPECT_EQ(d.result(), mrOK) << LastBox();
        // The model shows the new letter at once, although the change is still only queued.
        EXPECT_EQ(ByLabel(1, "ARCHIVE")->FS()->GetDriveLetter(), 'Q');
    }
    {
        TdlgBSRetest d(window.get());
        Shoot(d, "retest");
        EXPECT_TRUE(d.windowTitle().startsWith("Bad Sector Retest - "));
        EXPECT_EQ(d.helpContext, 90);
    }
    {
        TdlgHide d(window.get());
        Shoot(d, "hide");
        EXPECT_EQ(d.helpContext, 91);
        d.btnOKClick();
        EXPECT_EQ(d.result(), mrOK) << LastBox();
    }
    // The letter and the hide. The retest dialog was opened but not confirmed, so it adds nothing.
    EXPECT_EQ(Pending(), 2u);
    // The convert dialog: texts by target, and Enter cancels.
    Select(ByLabel(1, "SMALL"));
    TdlgConvert c(7, window.get());
    // The texts are filled in by a separate call after construction, with the same target type.
    FillConvertTexts(c, 7);
    Shoot(c, "convert");
    EXPECT_EQ(c.windowTitle(), "Convert Partition to HPFS");
    EXPECT_TRUE(c.mmoWarning->toPlainText().startsWith("Warning: You must have OS/2"));
    EXPECT_EQ(c.helpContext, 99);
    EXPECT_TRUE(c.btnCancel->isDefault());
    // Cancel is the default button, so Enter must end the dialog without queuing a conversion; the
    // count stays at 2.
    QTest::keyClick(&c, Qt::Key_Return);
    EXPECT_EQ(c.result(), mrCancel);
    EXPECT_EQ(Pending(), 2u);
    TdlgConvert fat32(13, window.get());
    FillConvertTexts(fat32, 13);
    EXPECT_EQ(fat32.windowTitle(), "Convert Partition to FAT32");
    EXPECT_EQ(fat32.mmoBootable->toPlainText(), "Note that Windows NT 4.0 and before do not support FAT32.");
    EXPECT_EQ(fat32.helpContext, 98);
}

TEST_F(OpsDialogs, WithoutASelectionTheMainWindowShowsTheCodeInstead) {
    // The selection points past the drive's list: no command, no dialog.
    gCurPartition = 99;
    // Goes through the main window's own way of opening a dialog, so the failure has to come back
    // as a message box.
    window->OpenRegistered("mnuLabelClick");
    EXPECT_EQ(LastBox(), "Error #991\nUnable to create the dialog");
    EXPECT_TRUE(driver.modals.empty());
}

TEST_F(OpsDialogs, AboutAndCreditsBoxes) {
    TAboutBox about(window.get());
    Shoot(about, "about");
    EXPECT_EQ(about.windowTitle(), "About Ardentix");
    EXPECT_EQ(about.Version->text(), "3.0");
    about.VersionNumClick();
    ASSERT_FALSE(driver.boxes.empty());
    EXPECT_EQ(driver.boxes.back().caption, "Build Information");
    // Only the folder at the start is compared, because the name of the program file may differ.
    EXPECT_EQ(LastBox().rfind("Filename:  C:\\ARDENTIX\\", 0), 0u) << LastBox();
    EXPECT_NE(LastBox().find(".exe\nCurrent Build Number:   78 \nBuild Date:  "), std::string::npos) << LastBox();
    // Technical support opens nothing here: the machine notes what would be.
    driver.answers = {MsgAnswer::ok};
    about.Button1Click();
    auto log = testsupport::read_file(dir_ / "state" / "shell.log");
    EXPECT_EQ(std::string(log.begin(), log.end()), "open\thttp://support.ardentix.invalid/\n");
    // After Cancel the log must still hold the one line from the first click.
    driver.answers = {MsgAnswer::cancel};
    about.Button1Click();
    log = testsupport::read_file(dir_ / "state" / "shell.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

    TdlgCredits credits(window.get());
    Shoot(credits, "credits");
    // 234 line breaks, so the text has 235 lines.
    EXPECT_EQ(credits.Memo1->toPlainText().count('\n'), 234);
}

}  // namespace

namespace {

// The change to NTFS needs every queued change applied first; with a change
// that only a restart can make, the dialog says so instead.
TEST_F(DialogTest, ConversionToNTFSAsksToApplyFirst) {
    Make("handover");
    Open();
    Select(ByLabel(0, "DATA16"));
    std::string shown;
    // Runs at both menu clicks below, and each run replaces the text in shown; the second
    // comparison therefore sees the message for a queue that needs a restart. Both runs decline.
    driver.onModal = [&](QDialog& d) {
        auto* c = dynamic_cast<TdlgCvtNTFS*>(&d);
        EXPECT_NE(c, nullptr);
        if (!c) return int{mrCancel};
        Shoot(*c, "convert-ntfs");
        shown = FromAnsiText(c->mmoMessage->toPlainText());
        EXPECT_TRUE(c->btnNo->isDefault());
        EXPECT_EQ(c->helpContext, 100);
        return int{mrCancel};
    };
    window->mnuCvtToNTFSClick();
    EXPECT_EQ(shown.rfind("In order to convert from FAT to NTFS, Ardentix needs to apply all your changes now", 0), 0u)
        << shown;
    CI_RESIZE shrink(CI_KIND_RESIZE, ByLabel(0, "SYSTEM"));
    // A shrink of this partition has to wait for the next start, so applying now could not clear
    // the queue and the dialog changes its message.
    shrink.SetSizeMB(shrink.GetSizeMB() - 7.9);
    ASSERT_EQ(shrink.Apply(), KX_OK);
    window->mnuCvtToNTFSClick();
    EXPECT_EQ(shown.rfind("Ardentix cannot convert from FAT to NTFS at this time.", 0), 0u) << shown;
    EXPECT_NE(shown.find("\n \n   Do you want to Apply Changes now?"), std::string::npos) << shown;
    // No: nothing applied, nothing restarted.
    EXPECT_FALSE(RestartRecorded());
    // The shrink is still queued, and declining has added no conversion to it.
    EXPECT_EQ(gVEngine->Builder()->GetOperationCount(), 1);
}

}  // namespace
