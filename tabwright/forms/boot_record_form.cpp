/*
 * Builds an editor from a list of field descriptions, reads one sector into image_ and shows each
 * field as text. The constructor reads and fills; ShowModal then either runs the form or reports
 * that the read failed. Edits live only in the edit controls until Write turns them into bytes on
 * a copy, writes the copy to the drive and makes it the new image_. The three classes at the end
 * only choose the field list, the captions and the colouring.
 */
#include "boot_record_form.h"

#include "disklib/kxsystem.h"
#include "drive_questions.h"
#include "field_edit.h"
#include "ui_services.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace forms {

TBootRecordForm::TBootRecordForm(QWidget* owner, codec::BootRecordKind kind, std::uint32_t sector, KXDrive* drive,
                                 const QString& caption, const QString& saveCaption, bool redChanges)
    : ModalForm(owner), fields_(codec::BootRecordFields(kind)), sector_(sector), drive_(drive), redChanges_(redChanges) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // Two columns of label and edit, the first half of the fields on the left.
    const int rows = static_cast<int>((fields_.size() + 1) / 2);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const codec::BootField& f = fields_[i];
        auto* edit = new FieldEdit(this, f.edit, f.maxLength, f.upperCase);
        edit->setReadOnly(f.shown == codec::Shown::readOnly);
        edit->setMinimumWidth(f.width > 8 ? 200 : 150);
        auto* label = new QLabel(f.label, this);
        // Each half takes three grid columns: label, edit and a gap. With 3 rows, field 4 lands in
        // row 1, column 3.
        const int row = static_cast<int>(i) % rows, column = static_cast<int>(i) / rows * 3;
        grid->addWidget(label, row, column);
        grid->addWidget(edit, row, column + 1);
        // textChanged also fires for text set by the program, which is why OnChange needs the
        // filling_ test.
        connect(edit, &QLineEdit::textChanged, this, &TBootRecordForm::OnChange);
        edits_.push_back(edit);
    }
    grid->setColumnMinimumWidth(2, 16);
    btnWrite = new QPushButton(saveCaption, this);
    btnWrite->setObjectName("btnWrite");
    btnWrite->setEnabled(false);
    // Without this, Enter in a field could press the button, as dialogs give their push buttons
    // autoDefault.
    btnWrite->setAutoDefault(false);
    btnClose = new QPushButton("&Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setAutoDefault(false);
    connect(btnWrite, &QPushButton::clicked, this, &TBootRecordForm::btnWriteClick);
    connect(btnClose, &QPushButton::clicked, this, &TBootRecordForm::btnCloseClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnWrite);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // FormCreate.
    setWindowTitle(caption);
    if (gDiskSystem->ReadSectors(drive_, sector_, image_, 1) != KXD_OK) {
        // A constructor has no result to return, so the failure is kept for ShowModal. The fields
        // stay empty and filling_ stays false.
        readFailed_ = true;
        return;
    }
    setWindowTitle(caption + QString(" at sector %1").arg(sector_));
    Fill();
    FitAndCentre();
}

int TBootRecordForm::ShowModal() {
    if (readFailed_) {
        Report(this, "Error reading boot sector.");
        return kResultCancel;
    }
    return ModalForm::ShowModal();
}

FieldEdit* TBootRecordForm::Edit(const char* name) const {
    for (FieldEdit* e : edits_)
        if (e->objectName() == name) return e;
    return nullptr;
}

void TBootRecordForm::Fill() {
    // The flag is false while the program sets texts and true once edits count, so OnChange
    // ignores the texts set below.
    filling_ = false;
    shown_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const std::string text = codec::FormatBootField(fields_[i], image_);
        // Latin-1 maps each byte to one character, so bytes above 127 survive the way to the edit
        // and back through toLatin1.
        shown_ << QString::fromLatin1(text.data(), static_cast<int>(text.size()));
        edits_[i]->setText(shown_.back());
        edits_[i]->SetChangedLook(false);
    }
    filling_ = true;
}

void TBootRecordForm::OnChange() {
    if (!filling_) return;
    // Typing the old text back does not clear this; only a successful Write does.
    changed_ = true;
    btnWrite->setEnabled(true);
    if (redChanges_)
        if (auto* edit = qobject_cast<FieldEdit*>(sender())) edit->SetChangedLook(true);
}

// A field left as shown keeps its bytes: a text field cannot show every
// byte a sector may hold.
bool TBootRecordForm::Write() {
    // Fields are parsed into a copy, so a bad value in a later field or a failed write leaves
    // image_ matching the disk as last read or written.
    std::uint8_t copy[512];
    std::memcpy(copy, image_, sizeof copy);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].shown == codec::Shown::readOnly || edits_[i]->text() == shown_[static_cast<int>(i)]) continue;
        const std::string problem = codec::ParseBootField(fields_[i], edits_[i]->text().toLatin1().toStdString(), copy);
        if (!problem.empty()) {
            Report(this, problem.c_str());
            // The loop stops at the first bad field and puts the cursor there; nothing has been
            // written yet.
            edits_[i]->setFocus();
            return false;
        }
    }
    if (!WriteSectorOrReport(this, drive_, sector_, copy)) return false;
    // Only after the write succeeded. Fill then shows the values as formatted from the new bytes
    // and renews shown_, against which the next Write compares.
    std::memcpy(image_, copy, sizeof image_);
    Fill();
    btnWrite->setEnabled(false);
    changed_ = false;
    return true;
}

void TBootRecordForm::btnWriteClick() {
    if (!changed_) return;
    if (ConfirmDriveChange(this, drive_)) Write();
}

void TBootRecordForm::btnCloseClick() {
    // Yes with a failed write keeps the form open; No drops the edits. reject also comes here, so
    // Esc asks the same question.
    if (changed_ && AskSaveNow(this) && !Write()) return;  // the edits stay for another try
    done(kResultCancel);
}

// Of the three editors this one alone shows edited fields in red.
TFatBootRecord::TFatBootRecord(QWidget* owner, std::uint32_t sector, KXDrive* drive)
    : TBootRecordForm(owner, codec::BootRecordKind::fat, sector, drive, "FAT Boot Record", "&Save Changes", true) {
    setObjectName("TFatBootRecord");
}

TFat32BootRecord::TFat32BootRecord(QWidget* owner, std::uint32_t sector, KXDrive* drive)
    : TBootRecordForm(owner, codec::BootRecordKind::fat32, sector, drive, "FAT32 Boot Record", "&Save Changes",
                      false) {
    setObjectName("TFat32BootRecord");
}

TNTFSBootRecord::TNTFSBootRecord(QWidget* owner, std::uint32_t sector, KXDrive* drive)
    : TBootRecordForm(owner, codec::BootRecordKind::ntfs, sector, drive, "NTFS Boot Record", "&Write", false) {
    setObjectName("TNTFSBootRecord");
}

}  // namespace forms
