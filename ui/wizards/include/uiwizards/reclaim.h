// The reclaim-wasted-space wizard: three questions decide whether FAT
// partitions are offered for conversion to FAT32; otherwise their clusters
// are halved and the space won, or free space already there, becomes a
// new logical FAT partition.
#pragma once

#include <QRadioButton>

#include "uiwizards/drivepage.h"
#include "uiwizards/planpage.h"

class TDriveMap;
class TdlgMain;
class VLayoutItem;

// A page asking one yes-or-no question.
class TfrmReclaimQuestion : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    TfrmReclaimQuestion(const char* name, const QString& header, const QString& text, const QString& question,
                        bool yes);
    bool Yes() const { return radYes->isChecked(); }
    void FocusChecked();

    TIntlLabel* lblText;
    TIntlLabel* lblQuestion;
    QRadioButton* radYes;
    QRadioButton* radNo;
};

// The conversion list (with check boxes) and its confirmation (without).
class TfrmReclaimFat32List : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    TfrmReclaimFat32List(const char* name, const QString& header, const QString& text, bool checks);
    // The reclaimed space of the checked lines; shown in the prompt.
    void UpdateReclaimedSpace();

    TIntlLabel* lblText;
    TIntlLabel* lblSpaceReclaimedPrompt;
    QHeaderView* hdrPartitions;
    TColChkList* lstPartitions;
    int disk = 0;
};

class TfrmReclaimConfirmOptimize : public TfrmPlanPage {
    Q_OBJECT
public:
    explicit TfrmReclaimConfirmOptimize(QWidget* owner = nullptr);
    // Plans the mode on the disk and shows both maps.
    void ShowPlan(int disk);

    TIntlLabel* lblWelcome;
    TIntlLabel* lblSpacePrompt;
    TIntlLabel* lblSpace;
    int mode = 0;
};

class TfrmReclaim : public TfrmBaseWizard {
    Q_OBJECT
public:
    explicit TfrmReclaim(TdlgMain* owner);

    void GoMultiOSPage();
    void GoOptimizePage();
    void FillFat32List();
    void FillFat32Confirm();
    void ConvertToFat32();
    void Optimize();
    void btnAdvancedClick();

    TfrmBaseWizardPage* pgWelcome;
    TfrmReclaimQuestion* pgConvertFat32;
    TfrmWizardDrive* pgDrive;
    TfrmReclaimQuestion* pgMultiOS;
    TfrmReclaimQuestion* pgLaptop;
    TfrmReclaimFat32List* pgConfirmFat32;
    TfrmReclaimConfirmOptimize* pgConfirmOptimize;
    TfrmBaseWizardPage* pgFail;
    TfrmAdvanced* pgAdvanced = nullptr;
    TfrmReclaimFat32List* pgModifyFat32;
    TfrmBaseWizardPage* pgWait;

protected:
    void NextClick() override;
    void BackClick() override;
    int HelpContextOf(int tag) const override;

private:
    int Disk() const { return pgDrive->SelectedDisk(); }
    void Next(int tag);
    TdlgMain* main_;
};
