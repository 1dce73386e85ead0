/*
 * Holds four modal forms that confirm an operation on a partition: conversion to another file
 * system, leaving to convert to NTFS, a bad sector retest and a new drive letter. Three of them
 * work through a command object and connect their OK button only once that command exists, so OK
 * does nothing on a form without one. The NTFS form has no command and merely returns the answer.
 * Conversion and retest go through RunHidden, which turns the command's result into the modal
 * result; the drive letter form does the same but stays visible.
 */
#include "uiforms/dlgconvert.h"

#include "model/textformat.h"
#include "uiforms/dlgcommon.h"
#include "uiforms/uiservices.h"
#include "uiwidgets/columnlist.h"

namespace {

constexpr int kSelected = 129;
constexpr int kToHPFS = 609, kToFAT32 = 608, kToFAT = 607, kHPFSWarning = 792, kFAT32Warning = 793,
              kFATWarning = 805, kSysinstx = 632, kNoFat32OnNT = 759;

// Sets three buttons of 75 pixels at a pitch of 85 against the right edge, so the form must have
// its size before the call: at a width of 400 they start at 145, 230 and 315, leaving 10 pixels
// free.
void Buttons(TlngForm* f, QPushButton*& ok, const char* okName, const char* okText, QPushButton*& cancel,
             const char* cancelName, const char* cancelText, QPushButton*& help, int y) {
    const int x = f->width() - 3 * 85;
    ok = PlaceButton(f, okName, okText, {x, y, 75, 25});
    cancel = PlaceButton(f, cancelName, cancelText, {x + 85, y, 75, 25});
    help = PlaceButton(f, "btnHelp", "&Help", {x + 170, y, 75, 25});
}

// Hidden while its command runs, as the progress of the work is shown elsewhere.
void RunHidden(TlngForm* f, const std::function<KXRESULT()>& apply) {
    f->hide();
    // Lets the hiding take effect on screen before apply holds the thread.
    Services().ProcessMessages();
    const KXRESULT r = apply();
    ShowCode(r);
    // Any nonzero result counts as cancelled, after its error has been shown.
    f->SetModalResult(r ? mrCancel : mrOK);
}

}  // namespace

TdlgConvert::TdlgConvert(u8 target, QWidget* owner) : TlngForm(owner) {
    setObjectName("TdlgConvert");
    setWindowTitle("Convert Partition to HPFS");
    setFixedSize(400, 230);
    lblPartID = PlaceLabel(this, "lblPartID", "", {12, 12, 376, 16});
    lblPartID->setTextFormat(Qt::PlainText);
    mmoWarning = PlaceMemo(this, "mmoWarning", {12, 34, 376, 62});
    mmoBootable = PlaceMemo(this, "mmoBootable", {12, 100, 376, 50});
    PlaceLabel(this, "lblQuestion", "Continue with the conversion?", {12, 158, 376, 16});
    Buttons(this, btnOK, "btnOK", "&OK", btnCancel, "btnCancel", "&Cancel", btnHelp, 192);
    // Enter cancels: a conversion is agreed to only by a deliberate click.
    btnCancel->setDefault(true);
    ConnectCancelAndHelp(this, btnCancel, btnHelp);
    helpContext = target == 4 ? 100 : target == 7 ? 99 : target == 13 ? 98 : 101;
    Services().SetWaitCursor(false);
    cmd_ = std::make_unique<CI_CONVERT>(target);
    if (cmd_->NoSelection()) {
        // The value 1 becomes error 991, any other nonzero value is kept as the code. With the
        // command dropped, the form shows no partition name and OK stays unconnected.
        error_ = cmd_->NoSelection() == 1 ? 991 : static_cast<KXRESULT>(cmd_->NoSelection());
        cmd_.reset();
        return;
    }
    // Both strings stay in locals because kxFormatText is given bare pointers into them.
    const std::string format = GetString(kSelected), name = FromAnsiText(PartName(cmd_->GetPartition()));
    lblPartID->setText(AnsiText(kxFormatText(format.c_str(), {name.c_str()})));
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

void TdlgConvert::btnOKClick() {
    Services().SetWaitCursor(true);
    Services().ProcessMessages();
    if (!cmd_) {
        SetModalResult(mrCancel);
    } else {
        RunHidden(this, [this] { return cmd_->Apply(); });
    }
    Services().SetWaitCursor(false);
}

// Replaces the title the constructor gave. Targets 7 and 13 have texts of their own, any other
// gets the FAT ones: 13 gives title 608, warning 793 and second text 759, while the FAT case
// leaves bootable at 0 and the second memo empty.
void FillConvertTexts(TdlgConvert& d, u8 target) {
    d.mmoWarning->clear();
    d.mmoBootable->clear();
    int caption = kToFAT, warning = kFATWarning, bootable = 0;
    if (target == 7) caption = kToHPFS, warning = kHPFSWarning, bootable = kSysinstx;
    if (target == 13) caption = kToFAT32, warning = kFAT32Warning, bootable = kNoFat32OnNT;
    d.setWindowTitle(TlngForm::Text(caption));
    d.mmoWarning->setPlainText(TlngForm::Text(warning));
    if (bootable) d.mmoBootable->setPlainText(TlngForm::Text(bootable));
}

// Runs nothing itself: Yes closes with mrOK and No with mrCancel, and the work is left to the code
// that opened the form.
TdlgCvtNTFS::TdlgCvtNTFS(QWidget* owner) : TlngForm(owner) {
    setObjectName("TdlgCvtNTFS");
    setWindowTitle("Convert Partition to NTFS");
    setFixedSize(420, 236);
    helpContext = 100;
    mmoMessage = PlaceMemo(this, "mmoMessage", {12, 12, 396, 96});
    mmoMessage->setPlainText(
        "In order to convert from FAT to NTFS, Ardentix needs to apply all your changes now and exit.  CONVERT.EXE "
        "will run from a console window and convert the partition.  Make sure CONVERT has finished the conversion "
        "(including any necessary rebooting) before re-entering Ardentix.");
    mmoWarning = PlaceMemo(this, "mmoWarning", {12, 112, 396, 46});
    mmoWarning->setPlainText(
        "Warning: NTFS partitions are only visible from WindowsNT; they cannot be accessed from DOS, Windows 3.1, "
        "Windows95, or Windows98.");
    lblApply = PlaceLabel(this, "lblApply", "Do you want to Apply Changes now?", {12, 166, 396, 16});
    Buttons(this, btnYes, "btnYes", "&Yes", btnNo, "btnNo", "&No", btnHelp, 198);
    // Enter answers No, so the changes are not applied by a stray key.
    btnNo->setDefault(true);
    ConnectCancelAndHelp(this, btnNo, btnHelp);
    connect(btnYes, &QPushButton::clicked, this, [this] { SetModalResult(mrOK); });
}

TdlgBSRetest::TdlgBSRetest(QWidget* owner) : TOperationDialog(owner, 90) {
    setObjectName("TdlgBSRetest");
    setWindowTitle("Bad Sector Retest");
    setFixedSize(400, 170);
    const char* lines[] = {"Because the FAT file system tracks bad clusters rather than bad",
                           "sectors, operations such as move, resize, and change cluster",
                           "size mark bad some sectors which are good, just because the",
                           "sectors were included in a bad cluster.  This operation retests the",
                           "surface of the drive to reclaim good clusters that are marked bad.", "\u00A0"};
    // Six labels named Label1 to Label6, 16 pixels apart: the first sits at 10 and the last, a
    // lone no-break space, at 90.
    for (int i = 0; i < 6; ++i)
        PlaceLabel(this, ("Label" + std::to_string(i + 1)).c_str(), lines[i], {12, 10 + 16 * i, 376, 16});
    PlaceLabel(this, "lblBSRestestQuest", "Continue with bad sector testing?", {12, 104, 376, 16});
    Buttons(this, btnOK, "btnOK", "&OK", btnCancel, "btnCancel", "&Cancel", btnHelp, 134);
    // Enter starts the retest here, unlike in the two conversion forms, where it refuses.
    btnOK->setDefault(true);
    ConnectCancelAndHelp(this, btnCancel, btnHelp);
    Services().SetWaitCursor(false);
    if (!cmd_) return;
    setWindowTitle(windowTitle() + " - " + PartName(cmd_->GetPartition()));
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

void TdlgBSRetest::btnOKClick() {
    if (!cmd_) return;
    RunHidden(this, [this] { return cmd_->Apply(); });
}

TdlgChgDriveLetter::TdlgChgDriveLetter(QWidget* owner) : TOperationDialog(owner, 89) {
    setObjectName("TdlgChgDriveLetter");
    setWindowTitle("Change Drive Letter");
    setFixedSize(300, 130);
    PlaceLabel(this, "lblCurDriveLetter", "Current drive letter:", {12, 14, 130, 16});
    lblCurDriveLetterVal = PlaceLabel(this, "lblCurDriveLetterVal", "None", {145, 14, 60, 16});
    PlaceLabel(this, "lblNewDriveLetter", "New drive letter:", {12, 44, 130, 16});
    cbxDriveLetters = new TComboBoxInt(this);
    cbxDriveLetters->setObjectName("cbxDriveLetters");
    cbxDriveLetters->setGeometry(145, 40, 70, 22);
    Buttons(this, btnOk, "btnOk", "&OK", btnCancel, "btnCancel", "&Cancel", btnHelp, 90);
    btnOk->setDefault(true);
    ConnectCancelAndHelp(this, btnCancel, btnHelp);
    Services().SetWaitCursor(false);
    if (!cmd_) return;
    cbxDriveLetters->clear();
    // The current letter is offered too: choosing it again is a choice the
    // user makes, and it is answered.
    for (int i = 0; i < 26; ++i)
        if (cmd_->availableLetters[i] || i == cmd_->initialIndex)
            cbxDriveLetters->Add(std::string(1, static_cast<char>('A' + i)) + ":", i);
    // A negative index means there is no current letter: "None" stays and the first letter on
    // offer is preselected. Otherwise the row is looked up by its value, since the rows hold only
    // the offered letters: with C, F and G on offer, F has value 5 but row 1.
    if (cmd_->initialIndex < 0) {
        if (cbxDriveLetters->count()) cbxDriveLetters->setCurrentIndex(0);
    } else {
        lblCurDriveLetterVal->setText(QString(QChar('A' + cmd_->initialIndex)) + ":");
        cbxDriveLetters->setCurrentIndex(cbxDriveLetters->findData(cmd_->initialIndex));
    }
    connect(cbxDriveLetters, &QComboBox::activated, this, [this] { cbxDriveLettersChange(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
}

void TdlgChgDriveLetter::cbxDriveLettersChange() {
    // An empty list has no current row, and then no letter is sent.
    if (cmd_ && cbxDriveLetters->currentIndex() >= 0) cmd_->SetLetter(cbxDriveLetters->GetVal(-10));
}

void TdlgChgDriveLetter::btnOkClick() {
    if (!cmd_) return;
    // The box reports only rows the user picks, so a preselected letter would not reach the
    // command without this call.
    cbxDriveLettersChange();
    const KXRESULT r = cmd_->Apply();
    ShowCode(r);
    SetModalResult(r ? mrCancel : mrOK);
}
