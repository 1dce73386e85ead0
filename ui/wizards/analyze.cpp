/*
 * Runs the wizard that checks one hard drive and offers follow-up wizards for what it finds. Next
 * on the drive page runs three checks and keeps their results in reclaim, rebalance and create. If
 * none applies the wizard shows its all-clear page; otherwise the recommendations page receives
 * the pages that apply and steps through them inside its panel. The button on such a page runs the
 * matching wizard modally on top of this one.
 */
#include "uiwizards/analyze.h"

#include "uiforms/dlgmain.h"
#include "uiforms/uiservices.h"
#include "uiwizards/create.h"
#include "uiwizards/rebalance.h"
#include "uiwizards/reclaim.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vpartition.h"

namespace {

// The values follow the order of the AddPage calls in the TfrmAnalyze constructor. The click
// handlers and HelpContextOf compare a page's Tag with them, so a new page has to be placed alike
// in both.
enum Page { kWelcome, kDrive, kOk, kRecommend, kRebalance, kReclaim, kCreate };

}  // namespace

// The three recommendation pages share this class, so btnRebalance is the action button on each of
// them, whatever its caption; TfrmAnalyze connects it to the wizard to run.
TfrmAnalyzeRecommendation::TfrmAnalyzeRecommendation(const char* name, const QString& text, const QString& button) {
    setObjectName(name);
    resize(353, 123);
    lblContinue->hide();
    lblPageHeader->setText(text);
    lblPageHeader->setFont(font());
    lblPageHeader->setWordWrap(true);
    lblPageHeader->setGeometry(8, 4, 337, 76);
    btnRebalance = new QPushButton(button, this);
    btnRebalance->setObjectName("btnRebalance");
    btnRebalance->setGeometry(8, 86, 220, 25);
}

TfrmAnalyzeRecommend::TfrmAnalyzeRecommend(QWidget* owner) : TfrmBaseWizardPage(owner) {
    setObjectName("TfrmAnalyzeRecommend");
    lblPageHeader->setText("Recommendations");
    AddText("lblText",
            "Click the Previous recommendation and Next recommendation buttons to view the recommended actions.", 16, 34,
            340, 32);
    pnlFormBase = new TFormPanel(this);
    pnlFormBase->setObjectName("pnlFormBase");
    pnlFormBase->setGeometry(10, 70, 351, 126);
    btnBack = new QPushButton("<< &Previous recommendation", this);
    btnBack->setObjectName("btnBack");
    btnBack->setGeometry(10, 204, 170, 25);
    btnNext = new QPushButton("&Next recommendation >>", this);
    btnNext->setObjectName("btnNext");
    btnNext->setGeometry(190, 204, 170, 25);
    lblContinue->hide();
    connect(btnBack, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Move(1); });
}

// Starts a new round of recommendations. Run leaves a page's button disabled, so the buttons are
// enabled again here. With an empty list index stays -1 and Move finds no page in either
// direction.
void TfrmAnalyzeRecommend::ShowRecommendations(const std::vector<TfrmAnalyzeRecommendation*>& pages) {
    shown = pages;
    index = -1;
    for (TfrmAnalyzeRecommendation* p : shown) p->btnRebalance->setEnabled(true);
    if (shown.empty()) return;
    index = 0;
    pnlFormBase->SetNewForm(shown[0]);
    btnBack->setEnabled(false);
    btnNext->setEnabled(shown.size() > 1);
}

// A step past either end is ignored. With three pages, a step from index 1 to 2 disables Next and
// leaves Back enabled.
void TfrmAnalyzeRecommend::Move(int by) {
    const int to = index + by;
    if (to < 0 || to >= static_cast<int>(shown.size())) return;
    index = to;
    // Stepping back shows an earlier page again, so the panel must keep the page it replaces
    // alive.
    pnlFormBase->SetNewForm(shown[static_cast<std::size_t>(index)]);
    btnNext->setEnabled(index < static_cast<int>(shown.size()) - 1);
    btnBack->setEnabled(index > 0);
}

TfrmAnalyze::TfrmAnalyze(TdlgMain* owner) : TfrmBaseWizard(owner), main_(owner) {
    setObjectName("TfrmAnalyze");
    setWindowTitle("Analyze and recommend");
    SetPicture("Analyze and recommend");
    pgWelcome = AddPage(WelcomePage(
        "TfrmAnalyzeWelcome", "Analyze and recommend",
        "This wizard will check your hard drive(s) and recommend changes to improve efficiency."));
    pgDrive = AddPage(new TfrmWizardDrive("Select hard drive", "Select the physical hard drive to be analyzed.", false));
    pgDrive->setObjectName("TfrmAnalyzeDrive");
    pgOk = AddPage(new TfrmBaseWizardPage);
    pgOk->setObjectName("TfrmAnalyzeOk");
    pgOk->lblPageHeader->setText("System looks good");
    pgOk->AddText("lblText",
                  "Ardentix analyzed your system, and did not find any problems or areas that could be optimized.", 16,
                  40, 340, 44);
    pgOk->lblContinue->hide();
    pgRecommend = AddPage(new TfrmAnalyzeRecommend);
    pgRebalance = AddPage(new TfrmAnalyzeRecommendation(
        "TfrmAnalyzeRebalance",
        "Ardentix found that your free space is not balanced evenly across partitions. Run the redistribute wizard to "
        "even out the distribution of free space.",
        "Run redistribute wizard"));
    pgReclaim = AddPage(new TfrmAnalyzeRecommendation(
        "TfrmAnalyzeReclaim",
        "Ardentix has determined that there is wasted space that can be reclaimed on this hard drive. Run the reclaim "
        "wasted space wizard to make better use of this wasted space.",
        "Run reclaim wasted space wizard"));
    pgCreate = AddPage(new TfrmAnalyzeRecommendation(
        "TfrmAnalyzeCreate",
        "Ardentix has determined that it may be useful to create a new partition on this hard drive. Creating a new "
        "partition can help you organize your data better. Run the create partition wizard if you want to create a "
        "new partition on this hard drive.",
        "Run create new partition wizard"));
    connect(pgRebalance->btnRebalance, &QPushButton::clicked, this, [this] { Run<TfrmRebalance>(pgRebalance); });
    connect(pgReclaim->btnRebalance, &QPushButton::clicked, this, [this] { Run<TfrmReclaim>(pgReclaim); });
    connect(pgCreate->btnRebalance, &QPushButton::clicked, this, [this] { Run<TfrmCreate>(pgCreate); });
    SetFirstPageButtons();
    pgDrive->FillDriveList(true);
    ShowPage(pgWelcome);
}

// The button goes off before the wizard starts and stays off even if the user cancels it; the next
// call of ShowRecommendations with this page turns it on again. The wizard is a local object, so
// RunModal must not return before it is finished.
template <class Wizard>
void TfrmAnalyze::Run(TfrmAnalyzeRecommendation* page) {
    page->btnRebalance->setEnabled(false);
    Wizard wizard(main_);
    Services().RunModal(wizard);
}

int TfrmAnalyze::HelpContextOf(int tag) const {
    if (tag == kWelcome || tag == kOk) return 142;
    return tag == kRecommend ? 143 : 0;
}

// Looked up on each call, so the result follows the selection in the drive list. Null means no
// selection or no engine; the negative index is caught before the cast to unsigned.
VDrive* TfrmAnalyze::Drive() const {
    const int disk = pgDrive->SelectedDisk();
    return disk < 0 || !gVEngine ? nullptr : gVEngine->GetDrive(static_cast<u32>(disk));
}

// More than a query: SetDefaultPlanMark is called for every partition before the space is asked
// for, and nothing here undoes it. A read-only drive is left before that.
bool TfrmAnalyze::CanReclaimSpace() {
    VDrive* d = Drive();
    if (!d || d->IsReadOnly()) return false;
    for (VPartition* p = d->First(); p; p = p->Next()) SetDefaultPlanMark(p, true);
    return d->GetReclaimableSpace() != 0;
}

// A balance result of 1 is not enough for a recommendation; 2 is.
bool TfrmAnalyze::NeedsRebalance() {
    VDrive* d = Drive();
    return d && !d->IsReadOnly() && d->AnalyzeBalance() > 1;
}

// A free block must be larger than one cylinder to count; exactly one cylinder does not. Without
// such a block the answer is still yes when this is the only drive and it has no logical
// partition, so a full disk with a single primary partition qualifies.
bool TfrmAnalyze::SuggestsNewPartition() {
    VDrive* d = Drive();
    if (!d || d->IsReadOnly()) return false;
    bool logical = false;
    for (VPartition* p = d->First(); p; p = p->Next()) {
        if (p->IsFree() && p->Size() > d->CylinderSize()) return true;
        if (!p->IsFree() && p->Kind() == VPART_LOGICAL) logical = true;
    }
    // The engine needs no null test here, since Drive() returns a drive only when there is one.
    return gVEngine->GetDriveCount() == 1 && !logical;
}

// The checks run one by one because NextClick needs all three flags; calling them inside the ||
// expression would skip the rest after the first hit and leave old values in place.
bool TfrmAnalyze::AnalyzeDisk() {
    reclaim = CanReclaimSpace();
    rebalance = NeedsRebalance();
    create = SuggestsNewPartition();
    return reclaim || rebalance || create;
}

// The middle-page buttons are set first as the default, and the end pages override them after
// ShowPage. The recommendation pages have no case because they appear in the panel and not through
// ShowPage.
void TfrmAnalyze::NextClick() {
    SetMiddlePageButtons();
    switch (CurrentPage()->Tag) {
    case kWelcome:
        ShowPage(pgDrive);
        break;
    case kDrive: {
        // Without a selected drive the wizard stays on this page.
        if (pgDrive->SelectedDisk() < 0) return;
        if (!AnalyzeDisk()) {
            ShowPage(pgOk);
            SetExitButtons();
            break;
        }
        // The follow-up wizards are built on main_, so the main window is switched to the analyzed
        // drive before one of them can start.
        if (main_) main_->SelectDrive(pgDrive->SelectedDisk());
        std::vector<TfrmAnalyzeRecommendation*> pages;
        // The order here is the order the user steps through. With rebalance and create set the
        // list has two pages, and redistribution comes first.
        if (rebalance) pages.push_back(pgRebalance);
        if (reclaim) pages.push_back(pgReclaim);
        if (create) pages.push_back(pgCreate);
        ShowPage(pgRecommend);
        pgRecommend->ShowRecommendations(pages);
        SetFinishButtons();
        break;
    }
    case kOk:
    case kRecommend:
        SetModalResult(mrOK);
        break;
    default:
        break;
    }
}

// Going back to the drive page keeps the old flags, but Next there runs the analysis afresh, so
// another drive can be chosen.
void TfrmAnalyze::BackClick() {
    SetMiddlePageButtons();
    switch (CurrentPage()->Tag) {
    case kDrive:
        ShowPage(pgWelcome);
        SetFirstPageButtons();
        break;
    case kOk:
    case kRecommend:
        ShowPage(pgDrive);
        break;
    default:
        break;
    }
}
