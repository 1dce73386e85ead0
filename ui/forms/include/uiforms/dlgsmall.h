// The operation dialogs that need one number or a confirmation (root
// directory size, active partition, unhide), the splash form, the wait
// cursor guard and two helpers of the wizards.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <memory>

#include "uiforms/lngform.h"
#include "uiwidgets/hosts.h"
#include "uiwidgets/images.h"
#include "vmodel/commands.h"

// The pattern of every operation dialog: the command is made at once; when
// it cannot be, the dialog keeps the code and is never shown.
template <class Command>
class TOperationDialog : public TlngForm {
public:
    KXRESULT ErrorCode() const { return error_; }

protected:
    explicit TOperationDialog(QWidget* owner, int help) : TlngForm(owner) {
        helpContext = help;
        cmd_ = std::make_unique<Command>();
        if (cmd_->NoSelection()) {
            error_ = cmd_->NoSelection() == 1 ? 991 : static_cast<KXRESULT>(cmd_->NoSelection());
            cmd_.reset();
        }
    }
    std::unique_ptr<Command> cmd_;
    KXRESULT error_ = 0;
};

// The up-down with its edit: what was typed is read before the box
// reinterprets it.
class TNumberSpin : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    using QSpinBox::lineEdit;
};

class TdlgResizeRoot : public TOperationDialog<CI_RESIZE_ROOT> {
public:
    explicit TdlgResizeRoot(QWidget* owner = nullptr);
    QLabel* lblCurUsedVal;
    QLabel* lblCurCapacityVal;
    TNumberSpin* spnNewCapacity;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    CI_RESIZE_ROOT* Command() const { return cmd_.get(); }
    // Leaving the edit: the command takes the number and the edit shows
    // what the command made of it. False for a text that is no number.
    bool StoreValue();

private:
    void OK();
};

class TdlgSetActive : public TOperationDialog<CI_SET_ACTIVE> {
public:
    explicit TdlgSetActive(QWidget* owner = nullptr);
    QLabel* lblCurActiveVal;
    QLabel* lblNewActiveVal;
    QLabel* lblSetActive1;
    QLabel* lblSetActive2;
    QPushButton* btnOK;
};

class TdlgUnhide : public TOperationDialog<CI_UNHIDE> {
public:
    explicit TdlgUnhide(QWidget* owner = nullptr);
    QPushButton* btnOK;
};

class TdlgSplash : public TlngForm {
    Q_OBJECT
public:
    explicit TdlgSplash(QWidget* owner = nullptr);
    TWizardTextButton* imgVelmora;
    TWizardTextButton* imgArdentix;
};

// The wait cursor while a guard lives; the end of any guard ends it.
class HourGlass {
public:
    HourGlass();
    ~HourGlass();
    HourGlass(const HourGlass&) = delete;
    HourGlass& operator=(const HourGlass&) = delete;
};

double SizeInMB(u32 count, u32 unitSize);
bool DebugMsgBox(u8 flag, const char* text);
