// Reading, showing, checking and writing the table sector.
#include "disklib/kxchs.h"
#include "disklib/kxsystem.h"
#include "drive_questions.h"
#include "field_edit.h"
#include "main_form.h"
#include "ui_services.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <cstring>

namespace forms {

// The selection is dropped first, because its entry is about to be replaced. A failed read sets
// readFailed_, which makes the grid read-only and blocks SaveTable until a later read succeeds.
void TMainForm::ReadTableAt(std::uint32_t sector) {
    selectedRow_ = -1;
    btnSetType->setEnabled(false);
    UpdateBootRecordButton();
    readFailed_ = gDiskSystem->ReadSectors(drive_, sector, image_, 1) != KXD_OK;
    if (readFailed_) {
        Report(this, "Error reading the MBR at the specified sector.");
        std::memset(image_, 0, sizeof image_);
    }
    FillGrid();
}

void TMainForm::FillGrid() {
    // filling_ is false while the grid is being filled: OnChange returns early on false and so
    // does not take these setText calls for the user's edits. It turns true only at the end.
    filling_ = false;
    Description->clear();
    const std::uint32_t sector = chain_.Current();
    if (drive_) {
        u32 c, h, s;
        LbaToChs(drive_, sector, &c, &h, &s);
        PartitionTable->setTitle(
            QString("Partition Table at sector %1 (cyl %2, head %3, sector %4) :").arg(sector).arg(c).arg(h).arg(s));
    } else {
        PartitionTable->setTitle(QString("Partition Table at sector %1 :").arg(sector));
    }
    const codec::GridTexts texts = codec::FormatTable(image_);
    for (int r = 0; r < 4; ++r) {
        for (int f = 0; f < codec::kGridFields; ++f) {
            Grid[r][f]->setText(QString::fromStdString(texts[r][f]));
            Grid[r][f]->SetChangedLook(false);
            Grid[r][f]->setReadOnly(readFailed_);
        }
    }
    EpbrButton->setEnabled(chain_.NextTable(image_).has_value());
    ParentButton->setEnabled(chain_.Level() > 0);
    WriteButton->setEnabled(false);
    DiscardButton->setEnabled(false);
    filling_ = true;
}

void TMainForm::OnChange() {
    if (!filling_) return;
    changed_ = true;
    // Without a signal behind the call sender() is null, the cast gives null, and no edit is
    // marked.
    if (auto* edit = qobject_cast<FieldEdit*>(sender())) edit->SetChangedLook(true);
    WriteButton->setEnabled(true);
    DiscardButton->setEnabled(true);
}

codec::GridTexts TMainForm::GridTexts() const {
    codec::GridTexts t;
    for (int r = 0; r < 4; ++r)
        for (int f = 0; f < codec::kGridFields; ++f) t[r][f] = Grid[r][f]->text().toStdString();
    return t;
}

// The image changes only when the write succeeded, so that a discard after a
// failed write shows the sector as it is on the disk.
bool TMainForm::SaveTable() {
    if (readFailed_ || !drive_) return false;
    std::uint8_t copy[512];
    const std::string problem =
        codec::ParseTable(GridTexts(), image_, drive_->heads, drive_->sectorsPerTrack, copy);
    if (!problem.empty()) {
        Report(this, problem.c_str());
        return false;
    }
    if (!WriteSectorOrReport(this, drive_, chain_.Current(), copy)) return false;
    std::memcpy(image_, copy, sizeof image_);
    changed_ = false;
    // Reads the written sector back, which also takes the changed look off the edits and clears
    // the selection. A failure here is reported, but the save still counts as done.
    ReadTableAt(chain_.Current());
    return true;
}

void TMainForm::WriteButtonClick() {
    if (!drive_) return;
    // Declining keeps the edits. AskToSave calls SaveTable without this confirmation, since the
    // user has already answered its own question.
    if (ConfirmDriveChange(this, drive_)) SaveTable();
}

void TMainForm::DiscardButtonClick() {
    if (!drive_) return;
    const QString text = QString("Discard changes to drive %1 (%2 MB) and reload original values.\nAre you sure?")
                             .arg(drive_->number + 1)
                             .arg(drive_->SizeMB());
    if (Ui().Message(this, "Information", text, Buttons::yesNo, Icon::question) != kIdYes) return;
    // Refills from image_ without reading the disk. OnChange stays silent during it, so changed_
    // can be cleared afterwards.
    FillGrid();
    changed_ = false;
}

// True means the caller may leave the table. Answering No only clears changed_; the edited texts
// stay in the grid until the next FillGrid.
bool TMainForm::AskToSave() {
    if (!changed_) return true;
    if (AskSaveNow(this) && !SaveTable()) return false;
    changed_ = false;
    return true;
}

}  // namespace forms
