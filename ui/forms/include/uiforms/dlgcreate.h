// The create dialog: type, size, class, place in the free region, label and
// letter of a new partition, offering only what its command allows.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "uiforms/dlgsmall.h"
#include "uiwidgets/comboint.h"
#include "uiwidgets/dlgcontrols.h"

class TdlgCreatePart : public TOperationDialog<CI_CREATE> {
public:
    explicit TdlgCreatePart(QWidget* owner = nullptr);
    ~TdlgCreatePart() override;

    TComboBoxInt* cbxPartType;
    QLabel* lblNewLabel;
    QLineEdit* edtNewLabel;
    TExitEdit* edtSize;
    TUpDown* spnSize;
    TComboBoxInt* cbxDriveLetters;
    QLabel* lblDriveLetterVal;
    QGroupBox* grpPartType;
    QRadioButton* rdoLogical;
    QRadioButton* rdoPrimary;
    QGroupBox* grpPosition;
    QRadioButton* rdoBeginFS;
    QRadioButton* rdoEndFS;
    QPlainTextEdit* mmoMessage;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    CI_CREATE* Command() const { return cmd_.get(); }
    virtual void UpdateControls();
    void cbxPartTypeChange();
    void edtSizeExit();
    void spnSizeClick(int direction);
    void ClassClick(u32 cls);
    void cbxDriveLettersChange();
    void btnOKClick();

private:
    double TypedSize() const;
};
