// Choosing the drive, the table and the row; the type picker, the boot-record
// editors and closing.
#include "boot_record_form.h"
#include "codec/numbers.h"
#include "disklib/kxsystem.h"
#include "field_edit.h"
#include "main_form.h"
#include "type_picker.h"
#include "ui_services.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace forms {

// Choosing the current drive again does nothing, so the setCurrentIndex in SelectDrive, which goes
// back to driveIndex_, cannot start a second switch.
void TMainForm::OnSelectDrive(int index) {
    if (index == driveIndex_) return;
    SelectDrive(index);
}

void TMainForm::SelectDrive(int index) {
    if (!AskToSave()) {
        DriveList->setCurrentIndex(driveIndex_);
        return;
    }
    driveIndex_ = index;
    chain_.Reset();
    changed_ = false;
    Description->clear();
    DriveGeometry->clear();
    selectedRow_ = -1;
    btnSetType->setEnabled(false);
    // drive_ still points at the previous drive here; with selectedRow_ at -1 the update disables
    // the button without reading from it.
    UpdateBootRecordButton();
    for (QLabel* l : RowLabel) {
        QFont f = l->font();
        f.setBold(false);
        l->setFont(f);
    }
    // Zeroed before GetDrive, so that without a drive FillGrid shows an empty table and not the
    // previous drive's entries.
    std::memset(image_, 0, sizeof image_);
    readFailed_ = false;
    drive_ = GetDrive(static_cast<u16>(index));
    if (!drive_) {
        FillGrid();
        return;
    }
    DriveGeometry->setText(QString("%1 cyl, %2 heads, %3 sectors per track")
                               .arg(drive_->cylinders)
                               .arg(drive_->heads)
                               .arg(drive_->sectorsPerTrack));
    ReadTableAt(0);
}

void TMainForm::EpbrButtonClick() {
    // The save comes first: SaveTable writes to chain_.Current() and refreshes image_, so the
    // chain must not move before it, and Descend then follows the entries as saved.
    if (!AskToSave() || !chain_.Descend(image_)) return;
    ReadTableAt(chain_.Current());
}

void TMainForm::ParentButtonClick() {
    if (!AskToSave() || !chain_.Ascend()) return;
    ReadTableAt(chain_.Current());
}

void TMainForm::SelectRow(int row) {
    // The description follows the texts in the grid, edited or not, while the boot-record button
    // follows image_, the entries last read or saved.
    Description->setText(QString::fromStdString(codec::RowDescription(GridTexts()[row])));
    selectedRow_ = row;
    btnSetType->setEnabled(true);
    for (int r = 0; r < 4; ++r) {
        QFont f = RowLabel[r]->font();
        f.setBold(r == row);
        RowLabel[r]->setFont(f);
    }
    UpdateBootRecordButton();
}

// Needs a selected row. The start at offset 8 of the entry is added to the table's own sector in
// 64 bits: a table at 1000 and a start of 63 give 1063, while 0xFFFFFFFF plus 1 returns false
// where 32 bits would wrap to 0.
bool TMainForm::PartitionStart(std::uint32_t* sector) const {
    const std::uint8_t* e = image_ + codec::kTableOffset + codec::kEntrySize * selectedRow_;
    const std::uint64_t start = std::uint64_t{chain_.Current()} + kxdGet32(e + 8);
    if (start > 0xFFFFFFFFu) return false;
    *sector = static_cast<std::uint32_t>(start);
    return true;
}

namespace {

enum class Editor { none, fat, fat32, ntfs };

// Each code listed below 0x10 has a partner 16 higher, the hidden form of the type, with the same
// editor: 0x06 and 0x16 both give fat.
Editor editorFor(std::uint8_t type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x11: case 0x14: case 0x16: case 0x1E: return Editor::fat;
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: return Editor::fat32;
    case 0x07: case 0x17: return Editor::ntfs;
    default: return Editor::none;
    }
}

}  // namespace

// NTFS editing is offered only where the sector says NTFS; reading it here,
// without a form, keeps a bare row selection from showing boxes.
void TMainForm::UpdateBootRecordButton() {
    bool enable = false;
    std::uint32_t first;
    if (selectedRow_ >= 0 && drive_ && PartitionStart(&first)) {
        const Editor editor = editorFor(image_[codec::kTableOffset + codec::kEntrySize * selectedRow_ + 4]);
        if (editor == Editor::ntfs) {
            std::uint8_t sector[512];
            // A failed read shows no message and leaves the button disabled.
            enable = gDiskSystem->ReadSectors(drive_, first, sector, 1) == KXD_OK && codec::IsNtfsBootSector(sector);
        } else {
            enable = editor != Editor::none;
        }
    }
    BootRecordButton->setEnabled(enable);
}

void TMainForm::EditBootRecord() {
    std::uint32_t first;
    if (selectedRow_ < 0 || !drive_ || !PartitionStart(&first)) return;
    std::unique_ptr<TBootRecordForm> form;
    switch (editorFor(image_[codec::kTableOffset + codec::kEntrySize * selectedRow_ + 4])) {
    case Editor::fat: form = std::make_unique<TFatBootRecord>(this, first, drive_); break;
    case Editor::fat32: form = std::make_unique<TFat32BootRecord>(this, first, drive_); break;
    case Editor::ntfs: {
        auto ntfs = std::make_unique<TNTFSBootRecord>(this, first, drive_);
        // The sector may have changed since the row was selected, so the form is asked again; when
        // it is not NTFS, form stays null and nothing opens.
        if (ntfs->IsNtfs()) form = std::move(ntfs);
        break;
    }
    case Editor::none: break;
    }
    if (form) form->ShowModal();
}

void TMainForm::OnGetType(FieldEdit* typeEdit) {
    // A text that is no hex number opens the picker at type 0. The picker writes to the local
    // byte, and the edit takes it only on OK, as two digits: 7 becomes 07.
    std::optional<std::uint64_t> v = codec::ParseHexLow(typeEdit->text().toStdString());
    std::uint8_t type = v ? static_cast<std::uint8_t>(*v) : 0;
    TPartitionType picker(this, &type);
    if (picker.ShowModal() == kResultOk) typeEdit->setText(QString::asprintf("%02X", type));
}

void TMainForm::btnSetTypeClick() {
    if (selectedRow_ < 0) return;
    FieldEdit* edit = Grid[selectedRow_][codec::kType];
    edit->setFocus();
    // Selects explicitly, because an edit that already has the focus gets no new FocusIn for
    // eventFilter to act on.
    SelectRow(selectedRow_);
    OnGetType(edit);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (AskToSave()) event->accept();
    else event->ignore();
}

int TMainForm::RowOf(QObject* edit) const {
    for (int r = 0; r < 4; ++r)
        for (FieldEdit* e : Grid[r])
            if (e == edit) return r;
    return -1;
}

// A focus change selects the row and is passed on; a double click on a type edit opens the picker
// and is consumed. RowOf gives -1 for other objects, so row is tested before it indexes Grid.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    const int row = RowOf(watched);
    if (row >= 0 && event->type() == QEvent::FocusIn) SelectRow(row);
    if (row >= 0 && event->type() == QEvent::MouseButtonDblClick && watched == Grid[row][codec::kType]) {
        OnGetType(Grid[row][codec::kType]);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace forms
