/*
 * Leads the user from the choice of a disk to an even spread of its free space, and registers this
 * and the other wizards under their menu names. The constructor adds the pages in the order of the
 * tags that NextClick and BackClick switch on. Next on the disk page asks the drive for a plan and
 * shows it on a fresh confirmation page; Finish there has the drive apply the redistribution.
 */
#include "uiwizards/rebalance.h"

#include "uiforms/dlgmain.h"
#include "uiwizards/analyze.h"
#include "uiwizards/create.h"
#include "uiwizards/newos.h"
#include "uiwizards/reclaim.h"
#include "uiforms/uiservices.h"
#include "uiwidgets/drivemap.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "wizards/layout.h"

namespace {

// These values are compared with the current page's Tag, and the AddPage calls below follow the
// same order. A new page has to be put in the same place in both.
enum Page { kWelcome, kDrive, kAdvanced, kOk, kConfirm };

}  // namespace

// The new map starts at 124 and is 40 high, so it ends at 164 and the text at 174 clears it.
TfrmRebalanceConfirm::TfrmRebalanceConfirm(QWidget* owner) : TfrmPlanPage(58, 124, 40, owner) {
    setObjectName("TfrmRebalanceConfirm");
    lblPageHeader->setText("Confirm changes");
    lblText = AddText("lblText",
                      "Click Finish to redistribute now, or click Back and enter Advanced settings to customize how "
                      "Ardentix will redistribute your free space.",
                      16, 174, 340, 56);
    lblContinue->setText("Click Finish to redistribute the free space.");
}

TfrmRebalance::TfrmRebalance(TdlgMain* owner) : TfrmBaseWizard(owner), main_(owner) {
    setObjectName("TfrmRebalance");
    setWindowTitle("Redistribute free space");
    SetPicture("Redistribute free space");
    pgWelcome = AddPage(WelcomePage("TfrmRebalanceWelcome", "Redistribute free space",
                                    "This wizard will redistribute the free space on a specifed hard drive, causing "
                                    "the free space to be spread evenly across the partitions."));
    pgDrive = AddPage(new TfrmWizardDrive("Select hard drive to redistribute",
                                          "Select the physical hard drive that will have its free space redistributed.",
                                          true));
    pgDrive->setObjectName("TfrmRebalanceDrive");
    connect(pgDrive->btnAdvanced, &QPushButton::clicked, this, [this] { btnAdvancedClick(); });
    AddPage(new TfrmBaseWizardPage);  // the advanced page's place; it is made by its button
    pgOk = AddPage(new TfrmBaseWizardPage);
    pgOk->setObjectName("TfrmRebalanceOk");
    pgOk->lblPageHeader->setText("Drive is already balanced");
    pgOk->AddText("lblText",
                  "The drive you selected already has its free space distributed evenly across the different "
                  "partitions. Click the Back button to select a different drive or set Advanced settings. Click "
                  "Exit to cancel the wizard.",
                  16, 40, 340, 90);
    pgOk->lblContinue->hide();
    pgConfirm = AddPage(new TfrmRebalanceConfirm);
    // FormCreate
    SetFirstPageButtons();
    pgDrive->FillDriveList(false);
    ShowPage(pgWelcome);
}

int TfrmRebalance::HelpContextOf(int tag) const {
    switch (tag) {
    case kWelcome: case kOk: return 144;
    case kDrive: return 145;
    case kAdvanced: return 164;
    case kConfirm: return 146;
    default: return 0;
    }
}

// Works the plan out for display. The list goes on to the confirmation page, which frees it in its
// destructor, so the caller must not free it.
VLayoutItem* TfrmRebalance::PlanLayout() {
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(pgDrive->SelectedDisk()));
    VLayoutItem* list = nullptr;
    int balanced = 0;
    d->PlanRebalance(&list, &balanced);
    return list;
}

// The list on display is not passed along: the drive is asked to redistribute on its own account,
// for the disk still selected.
int TfrmRebalance::ApplyPlan() { return gVEngine->GetDrive(static_cast<u32>(pgDrive->SelectedDisk()))->ApplyRebalance(); }

void TfrmRebalance::btnAdvancedClick() {
    if (pgDrive->SelectedDisk() < 0) return;
    // Disks are counted from 0 in the list and from 1 on the advanced page, so row 0 opens as disk
    // 1.
    RunAdvancedPage(*this, pgAdvanced, pgDrive->SelectedDisk() + 1, false);
}

void TfrmRebalance::NextClick() {
    // The ordinary buttons come first, so that a case can replace them afterwards, as the
    // confirmation does with Finish.
    SetMiddlePageButtons();
    switch (CurrentPage()->Tag) {
    case kWelcome:
        ShowPage(pgDrive);
        break;
    case kDrive: {
        const int disk = pgDrive->SelectedDisk();
        // A refused disk leaves the wizard on this page, where another can be chosen.
        if (!pgDrive->DiskUsable()) return;
        // The disk or its advanced settings may have changed since the last visit, and a page
        // takes its maps once, so each pass gets a new page.
        auto* page = new TfrmRebalanceConfirm;
        ReplacePage(pgConfirm, page);
        pgConfirm = page;
        pgConfirm->ShowMaps(disk, PlanLayout());
        ShowPage(pgConfirm);
        SetFinishButtons();
        break;
    }
    case kOk:
        SetModalResult(mrCancel);
        break;
    case kConfirm:
        ApplyPlan();
        if (main_) main_->SelectDrive(pgDrive->SelectedDisk());
        SetModalResult(mrOK);
        break;
    default:
        break;
    }
}

void TfrmRebalance::BackClick() {
    SetMiddlePageButtons();
    switch (CurrentPage()->Tag) {
    case kDrive:
        ShowPage(pgWelcome);
        // This has to follow SetMiddlePageButtons, which would otherwise leave Back enabled on the
        // welcome page.
        SetFirstPageButtons();
        break;
    case kOk:
    case kConfirm:
        ShowPage(pgDrive);
        break;
    default:
        break;
    }
}

// The key is the menu action's name with Click added: the action mnuWizPrepare opens what is
// registered as mnuWizPrepareClick. Each factory call makes a new wizard owned by the caller.
void RegisterWizards() {
    RegisterOperationDialog("mnuWizRebalanceClick", [](TdlgMain& owner, KXRESULT*) -> std::unique_ptr<TlngForm> {
        return std::make_unique<TfrmRebalance>(&owner);
    });
    RegisterOperationDialog("mnuWizAnalyzeClick", [](TdlgMain& owner, KXRESULT*) -> std::unique_ptr<TlngForm> {
        return std::make_unique<TfrmAnalyze>(&owner);
    });
    RegisterOperationDialog("mnuWizPrepareClick", [](TdlgMain& owner, KXRESULT*) -> std::unique_ptr<TlngForm> {
        return std::make_unique<TfrmNewOS>(&owner);
    });
    RegisterOperationDialog("mnuWizCreateClick", [](TdlgMain& owner, KXRESULT*) -> std::unique_ptr<TlngForm> {
        return std::make_unique<TfrmCreate>(&owner);
    });
    RegisterOperationDialog("mnuWizReclaimClick", [](TdlgMain& owner, KXRESULT*) -> std::unique_ptr<TlngForm> {
        return std::make_unique<TfrmReclaim>(&owner);
    });
}
