// The new-operating-system wizard: the create wizard's road for a primary
// partition placed and sized so that the chosen system can boot from it.
#pragma once

#include "uiwizards/create.h"

// A system's least and recommended sizes, in sectors.
struct NewOSSizes {
    u32 least, recommended;
};
NewOSSizes SizesFor(u32 os);

class TfrmNewOSSize : public TfrmCreateSize {
    Q_OBJECT
public:
    explicit TfrmNewOSSize(QWidget* owner = nullptr);
    bool PlanFor(int disk, u8 fsType, u32 os);
    TIntlLabel* lblRecommended;
};

class TfrmNewOS : public TfrmBaseWizard {
    Q_OBJECT
public:
    explicit TfrmNewOS(TdlgMain* owner);

    // The operating-system code of the checked button.
    u32 GetOS() const;
    QString OSName() const;
    // Enables the file systems the chosen system reads.
    void ShowFileSystems();
    bool ValidateSize();
    bool ValidateLabel();
    void CreatePartition();

    TfrmBaseWizardPage* pgWelcome;
    TfrmWizardDrive* pgDrive;
    TfrmBaseWizardPage* pgOS;
    QRadioButton* btnDOS;
    QRadioButton* btnWin95;
    QRadioButton* btnWinNT;
    QRadioButton* btnLinuxOS;
    QRadioButton* btnOS2;
    TfrmCreateFS* pgFS;
    TfrmAdvanced* pgAdvanced = nullptr;
    TfrmNewOSSize* pgSize;
    TfrmBaseWizardPage* pgLabel;
    QLineEdit* edtLabel;
    TfrmBaseWizardPage* pgBootman;
    TfrmCreateConfirm* pgConfirm;

protected:
    void NextClick() override;
    void BackClick() override;
    int HelpContextOf(int tag) const override;

private:
    int Disk() const { return pgDrive->SelectedDisk(); }
    TdlgMain* main_;
};
