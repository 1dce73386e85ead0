/*
 * Asks for the type, label, size, drive letter, class and position of a new partition. The command
 * holds the state, and its answers overrule the controls: a handler passes a change to it, and
 * UpdateControls redraws the form from it where other controls may be affected. Redrawing starts
 * no handler, as the boxes and radio buttons are connected by signals that a value set from code
 * does not raise. OK sends size and label once more and then commits; the form closes with mrOK
 * only when label and commit both succeed.
 */
#include "uiforms/dlgcreate.h"

#include <cstdio>
#include <cstdlib>

#include "uiforms/dlgcommon.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/columnlist.h"

namespace {

constexpr int kNone = 164;

// A type on offer, with either a fixed text or, where text is null, the number of a text to load.
struct TypeItem {
    u8 code;
    const char* text;
    int textId;
};
constexpr TypeItem kTypes[] = {{1, "FAT", 0},        {13, "FAT32", 0},      {7, "HPFS", 0},  {4, "NTFS", 0},
                               {9, nullptr, 162},    {12, nullptr, 163},    {5, nullptr, 152}, {16, nullptr, 169}};

QString OneDecimal(double mb) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", mb);
    return text;
}

}  // namespace

TdlgCreatePart::TdlgCreatePart(QWidget* owner) : TOperationDialog(owner, 67) {
    setObjectName("TdlgCreatePart");
    setWindowTitle("Create Partition");
    setFixedSize(390, 292);
    PlaceLabel(this, "lblPartType", "Partition Type:", {12, 14, 95, 16});
    cbxPartType = new TComboBoxInt(this);
    cbxPartType->setObjectName("cbxPartType");
    cbxPartType->setGeometry(110, 10, 150, 22);
    lblNewLabel = PlaceLabel(this, "lblNewLabel", "Label:", {12, 42, 95, 16});
    edtNewLabel = new QLineEdit(this);
    edtNewLabel->setObjectName("edtNewLabel");
    edtNewLabel->setGeometry(110, 38, 150, 22);
    PlaceLabel(this, "lblSize", "Size:", {12, 70, 95, 16});
    edtSize = new TExitEdit(this);
    edtSize->setObjectName("edtSize");
    edtSize->setGeometry(110, 66, 80, 22);
    edtSize->setAlignment(Qt::AlignRight);
    spnSize = new TUpDown(this);
    spnSize->setObjectName("spnSize");
    spnSize->setGeometry(191, 66, 16, 22);
    PlaceLabel(this, "lblMB", "MB", {212, 70, 24, 16});
    PlaceLabel(this, "lblDriveLetter", "Drive Letter:", {12, 98, 95, 16});
    cbxDriveLetters = new TComboBoxInt(this);
    cbxDriveLetters->setObjectName("cbxDriveLetters");
    cbxDriveLetters->setGeometry(110, 94, 60, 22);
    lblDriveLetterVal = PlaceLabel(this, "lblDriveLetterVal", "None", {110, 98, 60, 16});
    grpPartType = new QGroupBox("Create as:", this);
    grpPartType->setObjectName("grpPartType");
    grpPartType->setGeometry(12, 124, 180, 64);
    rdoLogical = new QRadioButton("Logical Partition", grpPartType);
    rdoLogical->setObjectName("rdoLogical");
    rdoLogical->setGeometry(10, 20, 160, 18);
    rdoLogical->setChecked(true);
    rdoPrimary = new QRadioButton("Primary Partition", grpPartType);
    rdoPrimary->setObjectName("rdoPrimary");
    rdoPrimary->setGeometry(10, 40, 160, 18);
    grpPosition = new QGroupBox("Position:", this);
    grpPosition->setObjectName("grpPosition");
    grpPosition->setGeometry(200, 124, 180, 64);
    rdoBeginFS = new QRadioButton("Beginning of free space", grpPosition);
    rdoBeginFS->setObjectName("rdoBeginFS");
    rdoBeginFS->setGeometry(10, 20, 165, 18);
    rdoBeginFS->setChecked(true);
    rdoEndFS = new QRadioButton("End of free space", grpPosition);
    rdoEndFS->setObjectName("rdoEndFS");
    rdoEndFS->setGeometry(10, 40, 165, 18);
    PlaceLabel(this, "lblInfo", "Information:", {12, 198, 95, 16});
    mmoMessage = PlaceMemo(this, "mmoMessage", {12, 216, 270, 68});
    btnOK = PlaceButton(this, "btnOK", "&OK", {300, 10, 75, 25});
    btnOK->setDefault(true);
    btnCancel = PlaceButton(this, "btnCancel", "&Cancel", {300, 40, 75, 25});
    btnHelp = PlaceButton(this, "btnHelp", "&Help", {300, 70, 75, 25});
    ConnectCancelAndHelp(this, btnCancel, btnHelp);
    Services().SetWaitCursor(false);
    if (!cmd_) return;

    // Code 16 is offered without asking the command, so the box is not empty even when no other
    // type can be created.
    for (const TypeItem& t : kTypes)
        if (t.code == 16 || cmd_->CanCreateType(t.code))
            cbxPartType->Add(t.text ? t.text : GetString(t.textId), t.code);
    if (cbxPartType->count()) cbxPartType->setCurrentIndex(0);
    edtNewLabel->clear();
    // The type is asked for at each key, so a newly chosen type counts at once. A refused key
    // makes the filter give the command the field's text again.
    new LabelKeyFilter(edtNewLabel, cmd_.get(), [this] { return cmd_->GetFSType(); }, true);
    connect(cbxPartType, &QComboBox::activated, this, [this] { cbxPartTypeChange(); });
    connect(edtSize, &TExitEdit::exited, this, [this] { edtSizeExit(); });
    // The arrows reported by the size field and the buttons beside it share one handler.
    connect(edtSize, &TExitEdit::arrow, this, [this](int d) { spnSizeClick(d); });
    connect(spnSize, &TUpDown::stepped, this, [this](int d) { spnSizeClick(d); });
    connect(rdoBeginFS, &QRadioButton::clicked, this, [this] {
        cmd_->PlaceAtStart();
        UpdateControls();
    });
    connect(rdoEndFS, &QRadioButton::clicked, this, [this] {
        cmd_->PlaceAtEnd();
        UpdateControls();
    });
    connect(rdoLogical, &QRadioButton::clicked, this, [this] { ClassClick(0); });
    connect(rdoPrimary, &QRadioButton::clicked, this, [this] { ClassClick(1); });
    connect(cbxDriveLetters, &QComboBox::activated, this, [this] { cbxDriveLettersChange(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    UpdateControls();
}

TdlgCreatePart::~TdlgCreatePart() {
    // The focus leaves the size while the form goes: that is no user's exit.
    edtSize->disconnect(this);
}

// Copies the command's state into the controls and can be called at any time, as it changes
// nothing in the command.
void TdlgCreatePart::UpdateControls() {
    if (!cmd_) return;
    const u8 t = cmd_->GetFSType();
    SetLabelLimit(edtNewLabel, VL_GUI::GetMaxLabelLength(t));
    const QString size = OneDecimal(cmd_->sizeMB);
    // An equal text is not set again, since setting it would move the cursor in the field.
    if (edtSize->text() != size) edtSize->setText(size);
    const int at = cbxPartType->findData(t);
    if (at >= 0) cbxPartType->setCurrentIndex(at);
    // These three types take no label, so the field is disabled for them.
    const bool labelled = t != 5 && t != 16 && t != 12;
    lblNewLabel->setEnabled(labelled);
    edtNewLabel->setEnabled(labelled);
    rdoPrimary->setEnabled(cmd_->CanBePrimary() != 0);
    rdoLogical->setEnabled(cmd_->CanBeLogical() != 0);
    if (cmd_->partitionClass == 1) rdoPrimary->setChecked(true);
    if (cmd_->partitionClass == 0) rdoLogical->setChecked(true);
    ShowMessage(mmoMessage, cmd_->GetMessageId());
    cbxDriveLetters->clear();
    for (int i = 0; i < 26; ++i)
        if (cmd_->availableLetters[i]) cbxDriveLetters->Add(std::string(1, static_cast<char>('A' + i)) + ":", i);
    // The letter control depends on how many letters are free: with several the box is shown, with
    // one its text stands as a plain label, such as "D:", and with none the label says so.
    const int n = cbxDriveLetters->count();
    cbxDriveLetters->setVisible(n > 1);
    lblDriveLetterVal->setVisible(n <= 1);
    if (n == 0) lblDriveLetterVal->setText(Text(kNone));
    if (n == 1) lblDriveLetterVal->setText(cbxDriveLetters->itemText(0));
    if (n > 1) {
        const int chosen = cbxDriveLetters->findData(cmd_->letterIndex);
        // A letter of the command that is not on offer is not found (-1), and the box keeps its
        // row.
        if (chosen >= 0) cbxDriveLetters->setCurrentIndex(chosen);
    }
}

void TdlgCreatePart::cbxPartTypeChange() {
    cmd_->SetFSType(static_cast<u8>(cbxPartType->GetVal(-10)));
    // The position is asked for again because the new type was set without it; the type has to
    // come first.
    if (rdoEndFS->isChecked()) cmd_->PlaceAtEnd();
    UpdateControls();
}

// Reads the field as a number of MB: "100.5" gives 100.5, a negative number gives 0, and "12abc"
// or an empty field gives the command's present size. The command must exist, since it supplies
// that fallback.
double TdlgCreatePart::TypedSize() const {
    const std::string t = FromAnsiText(edtSize->text().trimmed());
    char* end = nullptr;
    // strtod leaves end at the first character it could not use, so anything but the closing zero
    // there means the text is not wholly a number.
    const double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    // A text that is no number keeps the command's size.
    if (t.empty() || !end || *end) return cmd_->sizeMB;
    return v >= 0 ? v : 0;
}

void TdlgCreatePart::edtSizeExit() {
    if (!cmd_) return;
    cmd_->SetSizeMB(TypedSize(), 1);
    // The command may settle on another size than the typed one, so the field shows what it now
    // holds.
    edtSize->setText(OneDecimal(cmd_->sizeMB));
}

void TdlgCreatePart::spnSizeClick(int direction) {
    // The typed size is taken over first, so that the step starts from it: with "250" typed over
    // 100, the step is made from 250.
    edtSizeExit();
    if (direction < 0)
        cmd_->StepSizeDown();
    else
        cmd_->StepSizeUp();
    UpdateControls();
}

void TdlgCreatePart::ClassClick(u32 cls) {
    // Read before the class changes, because the field may hold a size not yet passed on and the
    // fallback is the command's own size. It is used again only for the end position; otherwise
    // the size is the one the command has after the change.
    const double typed = TypedSize();
    cmd_->SetPartitionClass(cls);
    if (rdoEndFS->isChecked()) {
        cmd_->SetSizeMB(typed, 0);
        cmd_->PlaceAtEnd();
    }
    UpdateControls();
}

void TdlgCreatePart::cbxDriveLettersChange() { cmd_->SetDriveLetter(cbxDriveLetters->GetVal(-10)); }

void TdlgCreatePart::btnOKClick() {
    if (!cmd_) return;
    // Enter can press OK while the cursor is still in the size field, so its text is taken over
    // here.
    edtSizeExit();
    const u8 t = cmd_->GetFSType();
    const int limit = LabelLimit(edtNewLabel);
    // SetLabelLimit does not cut the text, so its length is checked here: with a limit of 11, a
    // label of 12 characters brings up code 971 and the form stays open.
    if (limit > 0 && edtNewLabel->text().size() > limit) {
        ShowCode(971);
        edtNewLabel->setFocus();
        return;
    }
    // A limit of 0 means the type has no label, so a text left from an earlier type is dropped and
    // an empty label is sent.
    if (limit == 0) edtNewLabel->clear();
    KXRESULT r = cmd_->SetNewLabel(FromAnsiText(edtNewLabel->text()), t);
    // The commit is tried only once the label has been accepted. If either fails, the code is
    // shown and the form stays open with the label selected for typing anew.
    if (r == 0) r = cmd_->Commit();
    if (r) {
        ShowCode(r);
        edtNewLabel->selectAll();
        edtNewLabel->setFocus();
        return;
    }
    SetModalResult(mrOK);
}
