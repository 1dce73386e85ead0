// The confirmations of a conversion, of a bad-sector retest and of the
// change to NTFS, and the choice of a new drive letter.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "uiforms/dlgsmall.h"
#include "uiwidgets/comboint.h"

class TdlgConvert : public TlngForm {
public:
    TdlgConvert(u8 target, QWidget* owner = nullptr);
    KXRESULT ErrorCode() const { return error_; }
    QLabel* lblPartID;
    QPlainTextEdit* mmoWarning;
    QPlainTextEdit* mmoBootable;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    void btnOKClick();

private:
    std::unique_ptr<CI_CONVERT> cmd_;
    KXRESULT error_ = 0;
};

// Caption and memos by the target, as the main window sets them.
void FillConvertTexts(TdlgConvert& d, u8 target);

class TdlgCvtNTFS : public TlngForm {
public:
    explicit TdlgCvtNTFS(QWidget* owner = nullptr);
    QPlainTextEdit* mmoMessage;
    QPlainTextEdit* mmoWarning;
    QLabel* lblApply;
    QPushButton* btnYes;
    QPushButton* btnNo;
    QPushButton* btnHelp;
};

class TdlgBSRetest : public TOperationDialog<CI_RETEST> {
public:
    explicit TdlgBSRetest(QWidget* owner = nullptr);
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    void btnOKClick();
};

class TdlgChgDriveLetter : public TOperationDialog<CI_CHGDRVLET> {
public:
    explicit TdlgChgDriveLetter(QWidget* owner = nullptr);
    QLabel* lblCurDriveLetterVal;
    TComboBoxInt* cbxDriveLetters;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    void cbxDriveLettersChange();
    void btnOkClick();
};
