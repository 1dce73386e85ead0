// The analyze wizard: one disk examined, and up to three of the other
// wizards recommended, each on a small page with a button that runs it.
#pragma once

#include <vector>

#include "uiwizards/drivepage.h"

class TdlgMain;

// One recommendation: its text and the button that runs its wizard.
class TfrmAnalyzeRecommendation : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    TfrmAnalyzeRecommendation(const char* name, const QString& text, const QString& button);
    QPushButton* btnRebalance;
};

class TfrmAnalyzeRecommend : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    explicit TfrmAnalyzeRecommend(QWidget* owner = nullptr);
    // The pages to show, in order; the first is shown.
    void ShowRecommendations(const std::vector<TfrmAnalyzeRecommendation*>& pages);
    void Move(int by);

    TFormPanel* pnlFormBase;
    QPushButton* btnBack;
    QPushButton* btnNext;
    std::vector<TfrmAnalyzeRecommendation*> shown;
    int index = -1;
};

class TfrmAnalyze : public TfrmBaseWizard {
    Q_OBJECT
public:
    explicit TfrmAnalyze(TdlgMain* owner);

    // Whether anything is recommended for the chosen disk.
    bool AnalyzeDisk();
    bool CanReclaimSpace();
    bool NeedsRebalance();
    bool SuggestsNewPartition();

    TfrmBaseWizardPage* pgWelcome;
    TfrmWizardDrive* pgDrive;
    TfrmBaseWizardPage* pgOk;
    TfrmAnalyzeRecommend* pgRecommend;
    TfrmAnalyzeRecommendation* pgRebalance;
    TfrmAnalyzeRecommendation* pgReclaim;
    TfrmAnalyzeRecommendation* pgCreate;
    u8 reclaim = 0, rebalance = 0, create = 0;

protected:
    void NextClick() override;
    void BackClick() override;
    int HelpContextOf(int tag) const override;

private:
    template <class Wizard>
    void Run(TfrmAnalyzeRecommendation* page);
    VDrive* Drive() const;
    TdlgMain* main_;
};
