/*
 * Asks for confirmation and input before a partition is formatted, labelled, deleted or hidden,
 * and passes the input to a command object. Formatting takes two steps: the user first types the
 * current label, then a second form asks for the new type and label and applies them. The label
 * and hide forms apply their command themselves, while the delete form only confirms. Command
 * calls return 0 for success, and a refused label leaves its form open for another try.
 */
#include "uiforms/dlglabels.h"

#include "model/textformat.h"
#include "uiforms/dlgcommon.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/classic.h"
#include "uiwidgets/columnlist.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kFormatPartition = 343, kDeletePartition = 187, kExt2 = 350, kSwap = 351;
constexpr KXRESULT kWrongLabel = 968, kNoDialog = 991, kTooLong = 971;

// Plain labels show "&" as it is: a doubled one would show twice.
QString Escaped(const std::string& text) { return AnsiText(text); }

// The confirmation forms of format and delete share their layout.
struct Confirmation {
    // The controls that differ in content from form to form. The form owns them; this struct just
    // carries the pointers back to the constructor.
    QLabel* partId;
    QLabel* value;
    QLineEdit* edit;
};

// Sets the form's size as well as its controls, so it has to run before BottomButtons, which
// measures the width.
Confirmation ConfirmationForm(TlngForm* f, const char* warning, const char* warningText, const char* current,
                              const char* lastWord) {
    f->setFixedSize(390, 200);
    Confirmation c;
    c.partId = PlaceLabel(f, "lblPartID", "", {12, 12, 366, 16});
    // Plain text is forced because a QLabel otherwise guesses the format, and a partition name
    // that looks like markup would be drawn as such. The same holds for the volume label below.
    c.partId->setTextFormat(Qt::PlainText);
    QLabel* w = PlaceLabel(f, warning, warningText, {12, 36, 366, 16});
    QFont bold = w->font();
    bold.setBold(true);
    w->setFont(bold);
    PlaceLabel(f, "lblCurVolLabel", current, {12, 62, 150, 16});
    c.value = PlaceLabel(f, "lblCurVolLabelVal", "", {165, 62, 183, 16});
    c.value->setTextFormat(Qt::PlainText);
    PlaceLabel(f, "lblEnterCurLabel1", "Enter current volume label to confirm partition", {12, 88, 366, 16});
    PlaceLabel(f, "lblEnterCurLabel2", lastWord, {12, 110, 60, 16});
    c.edit = new QLineEdit(f);
    c.edit->setObjectName("edtEnterCurLabel");
    c.edit->setGeometry(75, 107, 170, 22);
    return c;
}

void FormCreate() { Services().SetWaitCursor(false); }

// "Selected partition: %s" with the partition's name.
QString Formatted(int id, const std::string& name) {
    // The texts are formatted as std::string and converted for display at the end, which is why
    // callers first turn a displayed name back with FromAnsiText.
    const std::string format = TlngForm::GetString(id);
    return AnsiText(kxFormatText(format.c_str(), {name.c_str()}));
}

void BottomButtons(TlngForm* f, QPushButton*& ok, const char* okName, const char* okText, QPushButton*& cancel,
                   QPushButton*& help, int y) {
    // Three buttons at steps of 85 are placed from the right edge. A form 390 wide gives x = 135,
    // with the others at 220 and 305; the last one ends at 380, leaving a margin of 10.
    const int x = f->width() - 3 * 85;
    ok = PlaceButton(f, okName, okText, {x, y, 75, 25});
    ok->setDefault(true);
    cancel = PlaceButton(f, "btnCancel", "&Cancel", {x + 85, y, 75, 25});
    help = PlaceButton(f, "btnHelp", "&Help", {x + 170, y, 75, 25});
    ConnectCancelAndHelp(f, cancel, help);
}

// Selecting the whole text lets the user type a new label over the refused one at once.
void RejectLabel(QLineEdit* e, KXRESULT r) {
    ShowCode(r);
    e->selectAll();
    e->setFocus();
}

}  // namespace

TdlgFormatConf::TdlgFormatConf(QWidget* owner) : TOperationDialog(owner, 76) {
    setObjectName("TdlgFormatConf");
    setWindowTitle("Format Verification");
    Confirmation c = ConfirmationForm(this, "lblFormatWarning", "Formatting this partition will DESTROY any existing data!",
                                      "Current volume label is:", "reformat:");
    lblPartID = c.partId;
    lblCurVolLabelVal = c.value;
    edtEnterCurLabel = c.edit;
    BottomButtons(this, btnContinue, "btnContinue", "C&ontinue", btnCancel, btnHelp, 160);
    FormCreate();
    // Without a command the form appears with empty values and a Continue button that isn't
    // connected.
    if (!cmd_) return;
    lblPartID->setText(Formatted(kFormatPartition, FromAnsiText(PartName(cmd_->GetPartition()))));
    // Has to come before confirmationLabel is read in the next statement.
    cmd_->LoadLabel();
    lblCurVolLabelVal->setText(Escaped(cmd_->confirmationLabel));
    connect(btnContinue, &QPushButton::clicked, this, [this] { btnContinueClick(); });
}

// A wrong label shows the code and leaves this form open. Once the label is accepted, this form's
// result is that of the second form.
void TdlgFormatConf::btnContinueClick() {
    if (!cmd_) return;
    cmd_->SetTypedLabel(FromAnsiText(edtEnterCurLabel->text()));
    if (KXRESULT r = cmd_->CheckLabel()) {
        ShowCode(r);
        return;
    }
    // Declared outside the try block so that a failed allocation leaves it null and is handled
    // together with a form that reports an error of its own.
    std::unique_ptr<TdlgFormat> format;
    try {
        format = std::make_unique<TdlgFormat>(this);
    } catch (const std::bad_alloc&) {
    }
    if (!format || format->ErrorCode()) {
        ShowCode(format ? format->ErrorCode() : kNoDialog);
        SetModalResult(mrCancel);
        return;
    }
    // This form is the owner of the second one, so it is hidden and not closed while that one
    // runs.
    hide();
    const int result = Services().RunModal(*format);
    format.reset();
    // Any result other than mrOK counts as a cancel, so the caller sees just two outcomes.
    SetModalResult(result == mrOK ? mrOK : mrCancel);
}

TdlgFormat::TdlgFormat(QWidget* owner) : TOperationDialog(owner, 76) {
    setObjectName("TdlgFormat");
    setWindowTitle("Format Partition");
    setFixedSize(300, 130);
    PlaceLabel(this, "lblPartType", "Partition Type:", {12, 14, 90, 16});
    cbxPartType = new TComboBoxInt(this);
    cbxPartType->setObjectName("cbxPartType");
    cbxPartType->setGeometry(105, 10, 180, 22);
    lblNewLabel = PlaceLabel(this, "lblNewLabel", "Label:", {12, 44, 90, 16});
    edtNewLabel = new QLineEdit(this);
    edtNewLabel->setObjectName("edtNewLabel");
    edtNewLabel->setGeometry(105, 40, 180, 22);
    BottomButtons(this, btnOK, "btnOK", "&OK", btnCancel, btnHelp, 90);
    FormCreate();
    if (!cmd_) return;
    // Type codes and their names in the order of the list. A type whose size check fails isn't
    // offered, so a row number says nothing about the type; the code is stored with the item
    // instead.
    const struct {
        u8 code;
        std::string text;
    } types[] = {{1, "FAT"}, {13, "FAT32"}, {7, "HPFS"}, {4, "NTFS"}, {9, GetString(kExt2)}, {12, GetString(kSwap)}};
    for (const auto& t : types)
        if (cmd_->SizeFitsType(t.code)) cbxPartType->Add(t.text, t.code);
    if (cbxPartType->count()) cbxPartType->setCurrentIndex(0);
    edtNewLabel->setText(AnsiText(cmd_->GetLabel()));
    // The filter gets a function and not a fixed code, because the selected type can change while
    // the form is open.
    new LabelKeyFilter(edtNewLabel, cmd_.get(), [this] { return SelectedType(); }, true);
    // Called by hand because activated reports the user's choices, not the index set above. It
    // comes after the label is filled in, so that a first type of swap can clear it.
    cbxPartTypeChange();
    connect(cbxPartType, &QComboBox::activated, this, [this] { cbxPartTypeChange(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// Negative values become 0. Without the limit, a -10 from an empty list would turn into 246 when
// cast to u8.
u8 TdlgFormat::SelectedType() const { return static_cast<u8>(std::max(0, cbxPartType->GetVal(-10))); }

// Brings the label field into line with the type. Swap (12) takes no label: the field is disabled,
// greyed and emptied, and going back to another type doesn't restore the text.
void TdlgFormat::cbxPartTypeChange() {
    const u8 t = SelectedType();
    const bool swap = t == 12;
    lblNewLabel->setEnabled(!swap);
    edtNewLabel->setEnabled(!swap);
    QPalette pal = edtNewLabel->palette();
    pal.setColor(QPalette::Base, swap ? classic::kButtonFace : classic::kWindow);
    edtNewLabel->setPalette(pal);
    if (swap) edtNewLabel->clear();
    SetLabelLimit(edtNewLabel, VL_GUI::GetMaxLabelLength(t));
}

void TdlgFormat::btnOKClick() {
    if (!cmd_) return;
    const u8 t = SelectedType();
    // A positive limit is checked against the length: with a limit of 11, a text of 12 characters
    // is refused. A limit of 0 means no label, so the text is dropped and an empty one passed on.
    const int limit = LabelLimit(edtNewLabel);
    if (limit > 0 && edtNewLabel->text().size() > limit) {
        ShowCode(kTooLong);
        edtNewLabel->setFocus();
        return;
    }
    if (limit == 0) edtNewLabel->clear();
    // The type goes along because the label is judged for the new file system, not for the present
    // one. A refusal keeps the form open.
    if (KXRESULT r = cmd_->SetNewLabel(FromAnsiText(edtNewLabel->text()), t)) {
        RejectLabel(edtNewLabel, r);
        return;
    }
    // From here on the form closes in either case; a failed format can't be retried from the same
    // form.
    const KXRESULT r = cmd_->Apply(t);
    ShowCode(r);
    SetModalResult(r ? mrCancel : mrOK);
}

TdlgLabel::TdlgLabel(QWidget* owner) : TOperationDialog(owner, 75) {
    setObjectName("TdlgLabel");
    setWindowTitle("Label Partition");
    setFixedSize(300, 130);
    PlaceLabel(this, "lblCurLabel", "Current Label:", {12, 14, 90, 16});
    lblCurLabelVal = PlaceLabel(this, "lblCurLabelVal", "", {105, 14, 180, 16});
    lblCurLabelVal->setTextFormat(Qt::PlainText);
    PlaceLabel(this, "lblNewLabel", "New Label:", {12, 44, 90, 16});
    edtNewLabel = new QLineEdit(this);
    edtNewLabel->setObjectName("edtNewLabel");
    edtNewLabel->setGeometry(105, 40, 180, 22);
    BottomButtons(this, btnOK, "btnOK", "&OK", btnCancel, btnHelp, 90);
    FormCreate();
    if (!cmd_) return;
    setWindowTitle(windowTitle() + " - " + PartName(cmd_->GetPartition()));
    lblCurLabelVal->setText(Escaped(cmd_->GetLabel()));
    edtNewLabel->setText(AnsiText(cmd_->GetLabel()));
    SetLabelLimit(edtNewLabel, VL_GUI::GetMaxLabelLength(cmd_->GetPartition()->FS()->GetFSType()));
    // The type is fixed at 0 here, the same value that btnOKClick passes, because relabelling
    // doesn't change the file system.
    new LabelKeyFilter(edtNewLabel, cmd_.get(), [] { return u8{0}; }, false);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// The label is applied only after it was accepted. A failure in either step keeps the form open
// with the text selected, whereas a failed Apply closes the format form.
void TdlgLabel::btnOKClick() {
    if (!cmd_) return;
    KXRESULT r = cmd_->SetNewLabel(FromAnsiText(edtNewLabel->text()), 0);
    if (r == 0) r = cmd_->ApplyLabel(0);
    if (r) {
        RejectLabel(edtNewLabel, r);
        return;
    }
    SetModalResult(mrOK);
}

// Holds the command by reference, so it needs no null checks, but the command must outlive the
// form.
TdlgDelete::TdlgDelete(QWidget* owner, CI_DELETE& command) : TlngForm(owner), cmd_(command) {
    setObjectName("TdlgDelete");
    setWindowTitle("Delete Partition");
    helpContext = 74;
    Confirmation c = ConfirmationForm(this, "lblDelWarning", "Deleting this partition will DESTROY any existing data!",
                                      "Current volume label:", "deletion:");
    lblPartID = c.partId;
    lblCurVolLabelVal = c.value;
    edtEnterCurLabel = c.edit;
    BottomButtons(this, btnOK, "btnOK", "&OK", btnCancel, btnHelp, 160);
    FormCreate();
    lblPartID->setText(Formatted(kDeletePartition, FromAnsiText(PartName(cmd_.GetPartition()))));
    cmd_.LoadLabel();
    lblCurVolLabelVal->setText(Escaped(cmd_.confirmationLabel));
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// Nothing is deleted here: mrOK tells the caller that the typed label was accepted.
void TdlgDelete::btnOKClick() {
    cmd_.SetTypedLabel(FromAnsiText(edtEnterCurLabel->text()));
    // The code from CheckLabel serves only as yes or no; the user sees kWrongLabel whatever the
    // reason.
    if (cmd_.CheckLabel()) {
        RejectLabel(edtEnterCurLabel, kWrongLabel);
        return;
    }
    SetModalResult(mrOK);
}

TdlgHide::TdlgHide(QWidget* owner) : TOperationDialog(owner, 91) {
    setObjectName("TdlgHide");
    setWindowTitle("Hide Partition");
    setFixedSize(340, 130);
    PlaceLabel(this, "lblWarning", "Hiding this partition may cause drive letters to change.", {12, 14, 316, 16});
    PlaceLabel(this, "lblQuestion", "Are you sure you want to hide this partition?", {12, 40, 316, 16});
    PlaceLabel(this, "Label1", "", {12, 62, 316, 16})->setVisible(false);
    BottomButtons(this, btnOK, "btnOK", "&OK", btnCancel, btnHelp, 90);
    FormCreate();
    if (!cmd_) return;
    setWindowTitle(windowTitle() + " - " + PartName(cmd_->GetPartition()));
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// There is no input to correct, so the form closes after a failure too, with mrCancel once the
// code has been shown.
void TdlgHide::btnOKClick() {
    if (!cmd_) return;
    const KXRESULT r = cmd_->Apply();
    ShowCode(r);
    SetModalResult(r ? mrCancel : mrOK);
}
