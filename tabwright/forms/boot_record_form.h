// The boot-record editors: one partition's boot sector as a column of
// fields, written back as typed after a confirmation. TFatBootRecord,
// TFat32BootRecord and TNTFSBootRecord differ in their fields and captions.
#pragma once

#include "codec/boot_record.h"
#include "modal_form.h"

#include <QStringList>
#include <cstdint>
#include <vector>

class KXDrive;
class QPushButton;

namespace forms {

class FieldEdit;

class TBootRecordForm : public ModalForm {
    Q_OBJECT
public:
    // Reads the sector (FormCreate); ShowModal closes at once when that failed.
    TBootRecordForm(QWidget* owner, codec::BootRecordKind kind, std::uint32_t sector, KXDrive* drive,
                    const QString& caption, const QString& saveCaption, bool redChanges);
    int ShowModal() override;
    void reject() override { btnCloseClick(); }

    bool ReadFailed() const { return readFailed_; }
    bool Changed() const { return changed_; }
    const std::uint8_t* Image() const { return image_; }
    FieldEdit* Edit(const char* name) const;

    QPushButton* btnWrite;
    QPushButton* btnClose;

public slots:
    void OnChange();
    void btnWriteClick();
    void btnCloseClick();

private:
    void Fill();
    // Converts the fields into the sector and writes it; false, with the
    // form as it was, when a field is no number or the write failed.
    bool Write();

    const std::vector<codec::BootField>& fields_;
    std::vector<FieldEdit*> edits_;
    QStringList shown_;  // the texts the last fill put in
    std::uint32_t sector_;
    KXDrive* drive_;
    std::uint8_t image_[512] = {};
    bool changed_ = false;
    bool filling_ = false;
    bool readFailed_ = false;
    bool redChanges_;
};

class TFatBootRecord : public TBootRecordForm {
    Q_OBJECT
public:
    TFatBootRecord(QWidget* owner, std::uint32_t sector, KXDrive* drive);
};

class TFat32BootRecord : public TBootRecordForm {
    Q_OBJECT
public:
    TFat32BootRecord(QWidget* owner, std::uint32_t sector, KXDrive* drive);
};

class TNTFSBootRecord : public TBootRecordForm {
    Q_OBJECT
public:
    TNTFSBootRecord(QWidget* owner, std::uint32_t sector, KXDrive* drive);
    // Whether the sector read carries the OEM name "NTFS    ".
    bool IsNtfs() const { return !ReadFailed() && codec::IsNtfsBootSector(Image()); }
};

}  // namespace forms
