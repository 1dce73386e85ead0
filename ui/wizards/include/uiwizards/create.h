// The create-new-partition wizard: a disk, a file system, a size and a
// label; the layout now beside the one the planner makes room for, and on
// Finish the new logical partition and the moves and shrinks it needs.
#pragma once

#include <QLineEdit>
#include <QRadioButton>

#include "uiwizards/drivepage.h"
#include "uiwizards/planpage.h"

class TDriveMap;
class TdlgMain;
class VLayoutItem;

class TfrmCreateFS : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    explicit TfrmCreateFS(QWidget* owner = nullptr);
    // The file-system code of the checked button; 0 without one.
    u8 GetFSType() const;
    QString TypeName() const;

    QRadioButton* btnFAT;
    QRadioButton* btnFAT32;
    QRadioButton* btnNTFS;
    QRadioButton* btnLinux;
    QRadioButton* btnHPFS;
};

class TfrmCreateSize : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    explicit TfrmCreateSize(QWidget* owner = nullptr);
    // The planner's sizes for the disk and type; false (with its message)
    // when no partition can be planned.
    bool Plan(int disk, u8 fsType);

    TIntlLabel* lblMinSize;
    TIntlLabel* lblMaxSize;
    QLineEdit* edtSize;
    u32 smallest = 0, largest = 0, recommended = 0;
    bool couldNotPlan = false;
};

class TfrmCreateConfirm : public TfrmPlanPage {
    Q_OBJECT
public:
    explicit TfrmCreateConfirm(QWidget* owner = nullptr);
    // primary and os: the new-operating-system wizard's partition.
    void ShowPlan(int disk, u8 fsType, const QString& typeName, const QString& sizeText, const QString& label,
                  int primary = 0, u32 os = 0);

    TIntlLabel* lblDrive;
    TIntlLabel* lblSize;
    TIntlLabel* lblLabel;
    TIntlLabel* lblFileSystemType;
    TIntlLabel* lblOS = nullptr;
};

// Why the planner could not make the partition, for its message box.
std::string PlannerFailureText(KXRESULT code, int diskNumber, bool primary);

// Whole megabytes at the start of a size text, in sectors.
u32 SizeTextSectors(const QString& text);

class TfrmCreate : public TfrmBaseWizard {
    Q_OBJECT
public:
    explicit TfrmCreate(TdlgMain* owner);

    bool ValidateSize();
    bool ValidateLabel();
    void CreatePartition();
    void btnAdvancedClick();

    TfrmBaseWizardPage* pgWelcome;
    TfrmWizardDrive* pgDrive;
    TfrmCreateFS* pgFS;
    TfrmAdvanced* pgAdvanced = nullptr;
    TfrmCreateSize* pgSize;
    TfrmBaseWizardPage* pgLabel;
    QLineEdit* edtLabel;
    TfrmCreateConfirm* pgConfirm;

protected:
    void NextClick() override;
    void BackClick() override;
    int HelpContextOf(int tag) const override;

private:
    int Disk() const { return pgDrive->SelectedDisk(); }
    TdlgMain* main_;
};
