// TMainForm: the four entries of one partition-table sector of one physical
// drive as a grid of edits; the walk from the master boot record into the
// extended chain and back; saving the sector after range checks; the type
// picker and the boot-record editors. Nothing is queued: a save writes.
#pragma once

#include "codec/table_chain.h"
#include "codec/table_codec.h"

#include <QWidget>

#include <array>
#include <cstdint>

class KXDrive;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace forms {

class FieldEdit;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    // False when the disk library did not start; the program then ends.
    bool Started() const { return started_; }
    bool ChangedFlag() const { return changed_; }
    const codec::TableChain& Chain() const { return chain_; }
    int SelectedRow() const { return selectedRow_; }
    const std::uint8_t* Image() const { return image_; }

    QComboBox* DriveList;
    QLabel* DriveGeometry;
    QGroupBox* PartitionTable;
    std::array<QLabel*, 4> RowLabel;
    // Per row: Boot, Type, BC, BH, BS, EC, EH, ES, SB, Size (codec's order).
    std::array<std::array<FieldEdit*, codec::kGridFields>, 4> Grid;
    QPushButton* EpbrButton;
    QPushButton* WriteButton;
    QPushButton* ParentButton;
    QPushButton* BootRecordButton;
    QPushButton* DiscardButton;
    QPushButton* btnSetType;
    QLabel* Description;

public slots:
    void OnSelectDrive(int index);
    void EpbrButtonClick();
    void ParentButtonClick();
    void OnChange();
    void WriteButtonClick();
    void OnGetType(FieldEdit* typeEdit);
    void OnSelRow1() { SelectRow(0); }
    void OnSelRow2() { SelectRow(1); }
    void OnSelRow3() { SelectRow(2); }
    void OnSelRow4() { SelectRow(3); }
    void EditBootRecord();
    void DiscardButtonClick();
    void btnSetTypeClick();

protected:
    void closeEvent(QCloseEvent* event) override;  // OnQueryClose
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void SelectDrive(int index);
    void ReadTableAt(std::uint32_t sector);
    void FillGrid();
    void SelectRow(int row);
    void UpdateBootRecordButton();
    // The first sector of the selected row's partition, when it fits 32 bits.
    bool PartitionStart(std::uint32_t* sector) const;
    bool SaveTable();
    // Before leaving the table: false when the user's save failed and the
    // edits must stay.
    bool AskToSave();
    codec::GridTexts GridTexts() const;
    int RowOf(QObject* edit) const;

    bool started_ = false;
    codec::TableChain chain_;
    std::uint8_t image_[512] = {};
    KXDrive* drive_ = nullptr;
    int driveIndex_ = -1;
    bool changed_ = false;
    bool filling_ = false;
    // The table sector could not be read: its zeroed grid is shown, and
    // nothing of it can be saved over the sector.
    bool readFailed_ = false;
    int selectedRow_ = -1;
};

}  // namespace forms
