// The dialogs of the label commands: format with its confirmation by the
// current label, label, delete confirmed the same way, and hide.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "uiforms/dlgsmall.h"
#include "uiwidgets/comboint.h"

class TdlgFormatConf : public TOperationDialog<CI_FORMAT> {
public:
    explicit TdlgFormatConf(QWidget* owner = nullptr);
    QLabel* lblPartID;
    QLabel* lblCurVolLabelVal;
    QLineEdit* edtEnterCurLabel;
    QPushButton* btnContinue;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    void btnContinueClick();
};

class TdlgFormat : public TOperationDialog<CI_FORMAT> {
public:
    explicit TdlgFormat(QWidget* owner = nullptr);
    TComboBoxInt* cbxPartType;
    QLabel* lblNewLabel;
    QLineEdit* edtNewLabel;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    CI_FORMAT* Command() const { return cmd_.get(); }
    void cbxPartTypeChange();
    void btnOKClick();

private:
    u8 SelectedType() const;
};

class TdlgLabel : public TOperationDialog<CI_LABEL> {
public:
    explicit TdlgLabel(QWidget* owner = nullptr);
    QLabel* lblCurLabelVal;
    QLineEdit* edtNewLabel;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    void btnOKClick();
};

// The command is the main window's: it applies it once the label matched.
class TdlgDelete : public TlngForm {
public:
    TdlgDelete(QWidget* owner, CI_DELETE& command);
    QLabel* lblPartID;
    QLabel* lblCurVolLabelVal;
    QLineEdit* edtEnterCurLabel;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    void btnOKClick();

private:
    CI_DELETE& cmd_;
};

class TdlgHide : public TOperationDialog<CI_HIDE> {
public:
    explicit TdlgHide(QWidget* owner = nullptr);
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    void btnOKClick();
};
