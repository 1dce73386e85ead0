// The redistribute-free-space wizard: a disk, its layout now beside the one
// the balance plan proposes, and on Finish the redistribution queued in
// the model.
#pragma once

#include "uiwizards/drivepage.h"
#include "uiwizards/planpage.h"

class TDriveMap;
class TdlgMain;
class VLayoutItem;

class TfrmRebalanceConfirm : public TfrmPlanPage {
    Q_OBJECT
public:
    explicit TfrmRebalanceConfirm(QWidget* owner = nullptr);
    TIntlLabel* lblText;
};

class TfrmRebalance : public TfrmBaseWizard {
    Q_OBJECT
public:
    explicit TfrmRebalance(TdlgMain* owner);

    // The balance plan of the disk chosen, for the confirmation page.
    VLayoutItem* PlanLayout();
    int ApplyPlan();
    void btnAdvancedClick();

    TfrmBaseWizardPage* pgWelcome;
    TfrmWizardDrive* pgDrive;
    TfrmAdvanced* pgAdvanced = nullptr;
    TfrmBaseWizardPage* pgOk;
    TfrmRebalanceConfirm* pgConfirm;

protected:
    void NextClick() override;
    void BackClick() override;
    int HelpContextOf(int tag) const override;

private:
    TdlgMain* main_;
};

// The wizards the main window's menu opens.
void RegisterWizards();
