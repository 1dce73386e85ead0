/*
 * Builds the small windows for resizing a root directory, setting the active partition and
 * unhiding one, plus the splash picture and a few UI helpers. The three operation dialogs share
 * one shape: the constructor fills its widgets from cmd_, OK calls cmd_->Apply(), and the result
 * decides how the dialog ends. When cmd_ is null, the constructor returns early and leaves OK
 * unconnected, so the OK handlers can rely on cmd_. They differ on failure: resizing stays open
 * for another value, while the other two show the error and close as cancelled.
 */
#include "uiforms/dlgsmall.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/uibridge.h"
#include "uiforms/resources.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/columnlist.h"
#include "vmodel/ci_ui.h"
#include "vmodel/vcodes.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kEntriesUsed = 1063, kEntries = 1062, kNoActive = 1079, kBootManagerWarning = 1078,
              kBootManagerWarning2 = 1080;

// Gives an empty string when there is no partition or gCIUI is not set, so callers may pass a null
// pointer straight in.
QString NameOf(VPartition* p) { return gCIUI && p ? AnsiText(gCIUI->GetPartNameString(p)) : QString(); }

QPushButton* Button(QWidget* parent, QHBoxLayout* row, const char* name, const char* text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    row->addWidget(b);
    return b;
}

// OK, Cancel and Help along the bottom.
QHBoxLayout* ButtonRow(TlngForm* form, QVBoxLayout* l, QPushButton*& ok, QPushButton*& cancel, QPushButton*& help) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    ok = Button(form, row, "btnOK", "&OK");
    cancel = Button(form, row, "btnCancel", "&Cancel");
    help = Button(form, row, "btnHelp", "&Help");
    // OK becomes the default button but gets no click handler here. Each dialog connects its own
    // after checking cmd_.
    ok->setDefault(true);
    l->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->SetModalResult(mrCancel); });
    // helpContext is read through the form at the moment of the click, so a value set after the
    // row was built still counts.
    QObject::connect(help, &QPushButton::clicked, form,
                     [form] { Services().Help("ax.hlp", 0, form->helpContext); });
    return row;
}

QLabel* Pair(QWidget* parent, QVBoxLayout* l, const char* name, const char* text, const char* valueName) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    auto* value = new QLabel(parent);
    value->setObjectName(valueName);
    // Values can hold partition names. As plain text, a name that looks like markup is shown
    // literally instead of being rendered.
    value->setTextFormat(Qt::PlainText);
    row->addWidget(label);
    row->addWidget(value, 1);
    l->addLayout(row);
    return value;
}

void ShowError(KXRESULT r) {
    if (ui) ui->DisplayError(static_cast<int>(r), 96, 0, 0, 0);
}

}  // namespace

TdlgResizeRoot::TdlgResizeRoot(QWidget* owner) : TOperationDialog(owner, 92) {
    setObjectName("TdlgResizeRoot");
    Services().SetWaitCursor(false);
    auto* l = new QVBoxLayout(this);
    lblCurUsedVal = Pair(this, l, "lblCurUsed", "Currently used:", "lblCurUsedVal");
    lblCurCapacityVal = Pair(this, l, "lblCurCapacity", "Current capacity:", "lblCurCapacityVal");
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("New capacity:", this);
    label->setObjectName("lblNewCapacity");
    spnNewCapacity = new TNumberSpin(this);
    spnNewCapacity->setObjectName("edtNewCapacity");
    // The edit must show bare digits, because StoreValue() parses its text with toInt(), which
    // takes no thousands separators.
    spnNewCapacity->setGroupSeparatorShown(false);
    spnNewCapacity->setKeyboardTracking(false);
    spnNewCapacity->setWrapping(false);
    // Provisional limits, which stay only when there is no command. Otherwise the command's own
    // minimum and maximum replace them below.
    spnNewCapacity->setRange(512, 4096);
    spnNewCapacity->setValue(512);
    row->addWidget(label);
    row->addWidget(spnNewCapacity, 1);
    l->addLayout(row);
    ButtonRow(this, l, btnOK, btnCancel, btnHelp);
    setWindowTitle("Resize Root");
    if (!cmd_) return;
    setWindowTitle("Resize Root - " + NameOf(cmd_->GetPartition()));
    // The range has to come before setValue(), which clamps to the limits in force. Under the
    // provisional ones, a root of 8192 entries would show as 4096.
    spnNewCapacity->setRange(static_cast<int>(cmd_->GetMinRootEntries()), static_cast<int>(cmd_->GetMaxRootEntries()));
    // The number and the text are joined without a space, so any gap between them has to be part
    // of the text itself.
    lblCurUsedVal->setText(QString::number(cmd_->GetCurrentValue()) + Text(kEntriesUsed));
    lblCurCapacityVal->setText(QString::number(cmd_->GetRootEntries()) + Text(kEntries));
    spnNewCapacity->setSingleStep(static_cast<int>(cmd_->GetRootEntryStep()));
    spnNewCapacity->setValue(static_cast<int>(cmd_->GetRootEntries()));
    connect(spnNewCapacity, &QSpinBox::editingFinished, this, [this] { StoreValue(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { OK(); });
}

// Sends the typed number to the command, then shows what the command made of it, since
// SetRootEntries() need not keep the number as given. It runs when editing finishes and again from
// OK(), and returns false if there is no command or the text is no usable number.
bool TdlgResizeRoot::StoreValue() {
    if (!cmd_) return false;
    // The spin box keeps what it cannot read: the typed text decides.
    bool ok = false;
    const int typed = spnNewCapacity->lineEdit()->text().trimmed().toInt(&ok);
    // Empty text and letters fail in toInt(). Negative numbers parse, but are refused here because
    // the cast to u32 below would turn -1 into 4294967295.
    if (!ok || typed < 0) {
        Services().MessageBox("Error", "'" + FromAnsiText(spnNewCapacity->lineEdit()->text()) +
                                           "' is not a valid integer value", MsgButtons::ok, MsgIcon::stop);
        return false;
    }
    cmd_->SetRootEntries(static_cast<u32>(typed));
    spnNewCapacity->setSingleStep(static_cast<int>(cmd_->GetRootEntryStep()));
    // Changing the range or value can emit valueChanged, so the spin box is silenced until the
    // method returns. If the range is 512 to 1024 and the command settles on 1040, the range grows
    // to 512 to 1040. Without that, setValue() would clamp to 1024 and the box would disagree with
    // the command.
    const QSignalBlocker block(spnNewCapacity);
    // The range stays wide enough to show whatever the command settled on.
    spnNewCapacity->setRange(std::min(spnNewCapacity->minimum(), static_cast<int>(cmd_->GetRootEntries())),
                             std::max(spnNewCapacity->maximum(), static_cast<int>(cmd_->GetRootEntries())));
    spnNewCapacity->setValue(static_cast<int>(cmd_->GetRootEntries()));
    // The next StoreValue() reads this text, not the spin box's value, so the text must match the
    // command's figure too.
    spnNewCapacity->lineEdit()->setText(QString::number(cmd_->GetRootEntries()));
    return true;
}

void TdlgResizeRoot::OK() {
    // What was typed last counts, even while the edit still has the focus.
    if (!StoreValue()) {
        spnNewCapacity->selectAll();
        spnNewCapacity->setFocus();
        return;
    }
    // A nonzero result is a failure. The dialog then stays open with the number selected, ready to
    // be typed over.
    if (KXRESULT r = cmd_->Apply()) {
        ShowError(r);
        spnNewCapacity->selectAll();
        spnNewCapacity->setFocus();
        return;
    }
    SetModalResult(mrOK);
}

TdlgSetActive::TdlgSetActive(QWidget* owner) : TOperationDialog(owner, 93) {
    setObjectName("TdlgSetActive");
    setWindowTitle("Set Active Partition");
    Services().SetWaitCursor(false);
    auto* l = new QVBoxLayout(this);
    lblCurActiveVal = Pair(this, l, "lblCurActive", "Currently active partition:", "lblCurActiveVal");
    lblNewActiveVal = Pair(this, l, "lblNewActive", "Change active partition to:", "lblNewActiveVal");
    lblSetActive1 = new QLabel("Are you sure you want to change the active partition?", this);
    lblSetActive1->setObjectName("lblSetActive1");
    lblSetActive2 = new QLabel(this);
    lblSetActive2->setObjectName("lblSetActive2");
    l->addWidget(lblSetActive1);
    l->addWidget(lblSetActive2);
    QPushButton *cancel, *help;
    ButtonRow(this, l, btnOK, cancel, help);
    if (!cmd_) return;
    // The value labels show names as they are: "&" stays an ampersand.
    VPartition* active = cmd_->GetActive(gCurDisk);
    // NameOf() would give an empty string for a missing active partition, so that case gets its
    // own text.
    lblCurActiveVal->setText(active ? NameOf(active) : Text(kNoActive));
    lblNewActiveVal->setText(NameOf(cmd_->GetPartition()));
    // When the active partition's category is the boot manager, two warning texts take the place
    // of the plain question. The second label is otherwise left empty.
    if (cmd_->GetActiveCategory() == VCAT_BOOTMGR) {
        lblSetActive1->setText(Text(kBootManagerWarning));
        lblSetActive2->setText(Text(kBootManagerWarning2));
    }
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (KXRESULT r = cmd_->Apply()) {
            ShowError(r);
            SetModalResult(mrCancel);
            return;
        }
        SetModalResult(mrOK);
    });
}

TdlgUnhide::TdlgUnhide(QWidget* owner) : TOperationDialog(owner, 91) {
    setObjectName("TdlgUnhide");
    setWindowTitle("Unhide Partition");
    Services().SetWaitCursor(false);
    auto* l = new QVBoxLayout(this);
    auto* w1 = new QLabel("Making this partition visible may cause drive letters\u00A0", this);
    w1->setObjectName("lblWarning");
    auto* w2 = new QLabel("to change.", this);
    w2->setObjectName("lblWarning2");
    auto* q = new QLabel("Are you sure you want to unhide this partition?", this);
    q->setObjectName("lblQuestion");
    l->addWidget(w1);
    l->addWidget(w2);
    l->addWidget(q);
    QPushButton *cancel, *help;
    ButtonRow(this, l, btnOK, cancel, help);
    if (!cmd_) return;
    setWindowTitle("Unhide Partition - " + NameOf(cmd_->GetPartition()));
    connect(btnOK, &QPushButton::clicked, this, [this] {
        KXRESULT r = cmd_->Apply();
        // Here a result of 1 counts as done, like 0, and closes the dialog with mrOK. Any other
        // value is shown as an error and ends as a cancel.
        if (r == 0 || r == 1) {
            SetModalResult(mrOK);
            return;
        }
        ShowError(r);
        SetModalResult(mrCancel);
    });
}

TdlgSplash::TdlgSplash(QWidget* owner) : TlngForm(owner) {
    setObjectName("TdlgSplash");
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setFixedSize(522, 335);
    // The callback finds its bitmap through the button's ResourceName, so both names are assigned
    // before the loop calls Loaded().
    auto load = [](TWizardTextButton* b) { b->SetPicture(ResourceBitmap(b->ResourceName)); };
    imgVelmora = new TWizardTextButton(this);
    imgArdentix = new TWizardTextButton(this);
    imgVelmora->ResourceName = "IDB_VL_SPLASH";
    imgArdentix->ResourceName = "IDB_AX_SPLASH";
    for (TWizardTextButton* b : {imgVelmora, imgArdentix}) {
        b->setGeometry(0, 0, 522, 290);
        b->OnLoadRes = load;
        b->Loaded();
    }
    // Both pictures cover the same 522 by 290 area, so one is hidden to leave the other in view.
    imgVelmora->hide();
    auto* bottom = new QLabel("We recommend closing all other applications while running Ardentix.", this);
    bottom->setAlignment(Qt::AlignCenter);
    // Without this, a plain child label would not paint the white Window colour set in its
    // palette.
    bottom->setAutoFillBackground(true);
    QPalette pal = bottom->palette();
    pal.setColor(QPalette::Window, Qt::white);
    bottom->setPalette(pal);
    // The strip starts where the pictures end: 290 + 45 gives the window's full height of 335.
    bottom->setGeometry(0, 290, 522, 45);
}

// Shows the wait cursor for the lifetime of a scope. The destructor passes false rather than a
// remembered state, and it runs on early returns as well.
HourGlass::HourGlass() { Services().SetWaitCursor(true); }
HourGlass::~HourGlass() { Services().SetWaitCursor(false); }

// Converting to double first avoids 32-bit overflow: 4194304 units of 1024 bytes would wrap to 0
// in u32 arithmetic, but give 4096 here. Likewise, 2048 sectors of 512 bytes give 1.0.
double SizeInMB(u32 count, u32 unitSize) { return static_cast<double>(count) / 1024 / 1024 * unitSize; }

// Returns whether the box was shown. Only a flag of exactly 1 shows it, and a null text becomes an
// empty message.
bool DebugMsgBox(u8 flag, const char* text) {
    if (flag != 1) return false;
    Services().MessageBox("Velmora", text ? text : "", MsgButtons::ok, MsgIcon::information);
    return true;
}
