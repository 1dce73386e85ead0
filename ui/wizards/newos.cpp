/*
 * Leads the user from a disk, an operating system and a file system to a size and a label, then
 * asks the disk's planner for a primary partition that fits them. The constructor builds the pages
 * in the order of the Page enum, and NextClick and BackClick pick the following page from the Tag
 * of the one shown. The choices live in the pages' own controls and are read back through Disk,
 * GetOS and GetFSType when needed. PlanFor works out the size limits before a size can be entered,
 * and the disk model is asked for the partition only when Next is pressed on the confirmation
 * page.
 */
#include "uiwizards/newos.h"

#include <algorithm>
#include <cstdio>

#include "uiforms/dlgmain.h"
#include "uiforms/uiservices.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "wizards/planner.h"

namespace {

// These values must match the order of the AddPage calls in the constructor, since AddPage gives
// each page its index as Tag, and also the order of the help contexts. kAdvanced has no step in
// NextClick or BackClick, but a blank page holds its index; without it kSize and the later values
// would each be one too high for their pages.
enum Page { kWelcome, kDrive, kOS, kFS, kAdvanced, kSize, kLabel, kBootman, kConfirm };

}  // namespace

// The figures are sectors, 2048 to the megabyte: 184320 is 90 MB and 614400 is 300 MB. DOS and an
// unknown code share the default of 8 MB and 30 MB.
NewOSSizes SizesFor(u32 os) {
    switch (os) {
    case VPLAN_OS_WIN9X: return {184320, 614400};
    case VPLAN_OS_NT: return {239616, 716800};
    case VPLAN_OS_LINUX: return {512000, 716800};
    case VPLAN_OS_OS2: return {225280, 307200};
    default: return {16384, 61440};
    }
}

TfrmNewOSSize::TfrmNewOSSize(QWidget* owner) : TfrmCreateSize(owner) {
    setObjectName("TfrmNewOSSize");
    // The prompt belongs to the base page and is found by its object name; if no label has that
    // name, the base text simply stays.
    if (auto* text = findChild<TIntlLabel*>("lblText"))
        text->setText("Enter the size of the partition. Ardentix calculated a recommended size for the selected "
                      "operating system, which you can accept or change.");
    AddText("lblRecommendedPrompt", "Recommended size", 32, 196, 160, 16);
    lblRecommended = AddText("lblRecommended", "", 200, 196, 100, 16);
}

// Returns false in two cases: the planner fails, which leaves the labels as they were, or the
// largest possible partition is below the system's least size, which still fills them in. Either
// way the user has been told, and NextClick goes back a page.
bool TfrmNewOSSize::PlanFor(int disk, u8 fsType, u32 os) {
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(disk));
    const KXRESULT r = d->PlanNewPartitionSize(1, 0, fsType, os, &smallest, &largest, &recommended);
    if (r != KX_OK) {
        couldNotPlan = true;
        Services().MessageBox("Can't create partition", PlannerFailureText(r, disk + 1, true), MsgButtons::ok,
                              MsgIcon::stop);
        return false;
    }
    const NewOSSizes sizes = SizesFor(os);
    couldNotPlan = largest < sizes.least;
    if (couldNotPlan) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "The operating system you selected requires at least %.1f MB to install.\n\nThe maximum size "
                      "available is only %.1f MB.\n\nChanging advanced options may free up more space.",
                      sizes.least / 2048.0, largest / 2048.0);
        Services().MessageBox("Not enough space available", text, MsgButtons::ok, MsgIcon::stop);
    }
    // The larger recommendation wins, then it is held within the planner's range. If the planner
    // recommends 204800 sectors for Windows 95/98 and allows at most 409600, the value rises to
    // 614400 and is cut to 409600, or 200 MB. The outer max comes last, so smallest has the final
    // say.
    recommended = std::max(recommended, sizes.recommended);
    recommended = std::max(std::min(recommended, largest), smallest);
    edtSize->setText(WizardMegabytes(recommended));
    lblRecommended->setText(WizardMegabytes(recommended));
    lblMinSize->setText(WizardMegabytes(smallest));
    lblMaxSize->setText(WizardMegabytes(largest));
    edtSize->setFocus();
    edtSize->selectAll();
    return !couldNotPlan;
}

TfrmNewOS::TfrmNewOS(TdlgMain* owner) : TfrmBaseWizard(owner), main_(owner) {
    setObjectName("TfrmNewOS");
    setWindowTitle("Prepare for new operating system");
    SetPicture("Prepare for new operating system");
    pgWelcome = AddPage(WelcomePage(
        "TfrmNewOSWelcome", "Prepare for new operating system",
        "This wizard will help you create a new primary partition on your hard drive, which can be used to install a "
        "new operating system.\n\nIMPORTANT! You need to know that creating a new partition can possibly change the "
        "drive letters of existing drives. The Corvex utility will help you manage drive letter changes."));
    pgDrive = AddPage(new TfrmWizardDrive(
        "Select hard drive", "Select the physical hard drive where the new operating system will be installed.", true));
    pgDrive->setObjectName("TfrmNewOSDrive");
    connect(pgDrive->btnAdvanced, &QPushButton::clicked, this, [this] {
        // Disk() is -1 while no disk is chosen. The advanced page counts disks from 1, hence the
        // added one.
        if (Disk() >= 0) RunAdvancedPage(*this, pgAdvanced, Disk() + 1, true);
    });
    pgOS = AddPage(new TfrmBaseWizardPage);
    pgOS->setObjectName("TfrmNewOSOS");
    pgOS->lblPageHeader->setText("Select operating system");
    pgOS->AddText("lblText", "Select the operating system you are going to install.", 16, 40, 340, 30);
    int y = 80;
    auto radio = [&](const char* name, const char* text) {
        auto* b = new QRadioButton(text, pgOS);
        b->setObjectName(name);
        b->setGeometry(32, y, 300, 20);
        y += 24;
        return b;
    };
    btnDOS = radio("btnDOS", "DOS / Windows 3.x");
    btnWin95 = radio("btnWin95", "Windows 95/98");
    btnWinNT = radio("btnWinNT", "Windows NT");
    btnLinuxOS = radio("btnLinux", "Linux");
    btnOS2 = radio("btnOS2", "OS/2");
    // One button starts out checked so that GetOS has a system to report even if the user goes
    // straight on.
    btnDOS->setChecked(true);
    pgFS = AddPage(new TfrmCreateFS);
    pgFS->setObjectName("TfrmNewOSFS");
    AddPage(new TfrmBaseWizardPage);  // the advanced page's place; it is made by its button
    pgSize = AddPage(new TfrmNewOSSize);
    pgLabel = AddPage(new TfrmBaseWizardPage);
    pgLabel->setObjectName("TfrmNewOSLabel");
    pgLabel->lblPageHeader->setText("Partition label");
    pgLabel->AddText("lblText",
                     "Adding a descriptive label to your new partition is helpful to recognize how the drive is used. "
                     "Some common labels for an operating system partition are WIN95, WIN98, or WINNT.",
                     16, 40, 340, 60);
    pgLabel->AddText("lblLabelPrompt", "Label for new partition", 32, 110, 160, 16);
    edtLabel = new QLineEdit(pgLabel);
    edtLabel->setObjectName("edtLabel");
    edtLabel->setGeometry(190, 106, 140, 22);
    edtLabel->setMaxLength(11);
    TypeInUpperCase(edtLabel);
    pgBootman = AddPage(new TfrmBaseWizardPage);
    pgBootman->setObjectName("TfrmNewOSBootman");
    pgBootman->lblPageHeader->setText("To install your new operating system");
    pgBootman->AddText("lblText",
                       "After completing this wizard and applying the changes you will need to set the new partition "
                       "active and reboot with the installation floppy for the new operating system you are "
                       "installing. See hints for more information.",
                       16, 40, 340, 76);
    auto* bold = pgBootman->AddText("lblBootUtility", "Boot utility information", 16, 128, 340, 16);
    QFont f = bold->font();
    f.setBold(true);
    bold->setFont(f);
    pgBootman->AddText("lblBootUtilityText",
                       "Run your boot utility configuration program after completing this wizard and applying the "
                       "changes.",
                       16, 148, 340, 40);
    // Holds the kConfirm place until NextClick replaces it with a page built for the chosen
    // system.
    pgConfirm = AddPage(new TfrmCreateConfirm);
    SetFirstPageButtons();
    // The list is filled once, here; moving between pages does not set the starting plan marks
    // again.
    pgDrive->FillDriveList(true);
    ShowPage(pgWelcome);
}

int TfrmNewOS::HelpContextOf(int tag) const {
    // Indexed by Tag, one entry for each Page value, so a new page needs an entry at the same
    // position. Other tags give 0.
    static const int contexts[] = {156, 157, 158, 159, 164, 160, 161, 162, 163};
    return tag >= 0 && tag <= kConfirm ? contexts[tag] : 0;
}

u32 TfrmNewOS::GetOS() const {
    if (btnDOS->isChecked()) return VPLAN_OS_DOS;
    if (btnWin95->isChecked()) return VPLAN_OS_WIN9X;
    if (btnWinNT->isChecked()) return VPLAN_OS_NT;
    if (btnLinuxOS->isChecked()) return VPLAN_OS_LINUX;
    if (btnOS2->isChecked()) return VPLAN_OS_OS2;
    return VPLAN_OS_NONE;
}

QString TfrmNewOS::OSName() const {
    for (QRadioButton* b : {btnDOS, btnWin95, btnWinNT, btnLinuxOS, btnOS2})
        if (b->isChecked()) return b->text();
    return {};
}

// Keeps the checked file system if the chosen system still allows it, otherwise checks the first
// allowed one in the order of the array. After NTFS was picked for Windows NT, going back and
// choosing Windows 95/98 disables NTFS and checks FAT.
void TfrmNewOS::ShowFileSystems() {
    QRadioButton* order[] = {pgFS->btnFAT, pgFS->btnFAT32, pgFS->btnNTFS, pgFS->btnLinux, pgFS->btnHPFS};
    for (QRadioButton* b : order) b->setEnabled(false);
    switch (GetOS()) {
    case VPLAN_OS_WIN9X: pgFS->btnFAT->setEnabled(true), pgFS->btnFAT32->setEnabled(true); break;
    case VPLAN_OS_NT: pgFS->btnFAT->setEnabled(true), pgFS->btnNTFS->setEnabled(true); break;
    case VPLAN_OS_LINUX: pgFS->btnLinux->setEnabled(true); break;
    case VPLAN_OS_OS2: pgFS->btnFAT->setEnabled(true), pgFS->btnHPFS->setEnabled(true); break;
    default: pgFS->btnFAT->setEnabled(true); break;
    }
    for (QRadioButton* b : order)
        if (b->isChecked() && b->isEnabled()) {
            b->setFocus();
            return;
        }
    for (QRadioButton* b : order)
        if (b->isEnabled()) {
            b->setChecked(true);
            b->setFocus();
            return;
        }
}

// The limits are the megabyte texts PlanFor put in the labels, not the sector counts in smallest
// and largest.
bool TfrmNewOS::ValidateSize() { return SizeInBounds(pgSize->lblMinSize, pgSize->lblMaxSize, pgSize->edtSize); }

// An empty label passes, as do spaces and underscores. Lower-case letters are refused, so this
// relies on the edit's upper-case typing. A character outside Latin-1 becomes 0 in toLatin1 and is
// refused too.
bool TfrmNewOS::ValidateLabel() {
    for (QChar c : edtLabel->text()) {
        const char a = c.toLatin1();
        if ((a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '_' || a == ' ') continue;
        Services().MessageBox("Invalid label",
                              "The label you entered has invalid characters. Only the letters A-Z and the numbers 0-9 "
                              "are acceptable.",
                              MsgButtons::ok, MsgIcon::stop);
        return false;
    }
    return true;
}

// Passes the same primary flag, file system and system code that PlanFor planned with, so the size
// limits shown apply to this request. A size text of 300 MB becomes 614400 sectors.
void TfrmNewOS::CreatePartition() {
    const std::string label = edtLabel->text().toStdString();
    gVEngine->GetDrive(static_cast<u32>(Disk()))
        ->CreatePlannedPartition(1, pgFS->GetFSType(), GetOS(), SizeTextSectors(pgSize->edtSize->text()), label.c_str());
}

void TfrmNewOS::NextClick() {
    // Set before the switch so that a case can override it, as kBootman does with the finish
    // buttons.
    SetMiddlePageButtons();
    switch (CurrentPage()->Tag) {
    case kWelcome:
        ShowPage(pgDrive);
        break;
    case kDrive:
        if (!pgDrive->DiskUsable()) return;
        ShowPage(pgOS);
        break;
    case kOS:
        ShowPage(pgFS);
        ShowFileSystems();
        break;
    case kFS:
        ShowPage(pgSize);
        // The size page must already be shown here, because BackClick acts on the current page:
        // from kSize it returns to the file systems, while from kFS it would go one page too far.
        // Planning on each entry from kFS also means that a changed disk, system or file system
        // gets new limits, and that a size typed earlier is overwritten.
        if (!pgSize->PlanFor(Disk(), pgFS->GetFSType(), GetOS())) BackClick();
        break;
    case kSize:
        if (ValidateSize()) {
            ShowPage(pgLabel);
            edtLabel->setFocus();
        }
        break;
    case kLabel:
        if (ValidateLabel()) ShowPage(pgBootman);
        break;
    case kBootman: {
        auto* page = new TfrmCreateConfirm;
        page->setObjectName("TfrmNewOSConfirm");
        page->AddText("lblOSPrompt", "OS to install", 32, 234, 130, 16);
        page->lblOS = page->AddText("lblOS", OSName(), 170, 234, 180, 16);
        page->lblContinue->move(16, 250);
        // A new page starts with Tag 0, which is kWelcome, so it must take over the old page's Tag
        // before it is shown; otherwise Next on it would lead to the disk page instead of creating
        // the partition. pgConfirm has to follow, as ShowPlan is called through it.
        ReplacePage(pgConfirm, page);
        pgConfirm = page;
        ShowPage(pgConfirm);
        pgConfirm->ShowPlan(Disk(), pgFS->GetFSType(), pgFS->TypeName(), pgSize->edtSize->text(), edtLabel->text(), 1,
                            GetOS());
        SetFinishButtons();
        break;
    }
    case kConfirm:
        CreatePartition();
        if (main_) main_->SelectDrive(Disk());
        SetModalResult(mrOK);
        break;
    default:
        break;
    }
}

// Nothing is validated or planned on the way back, so a typed size survives a return from the
// label page. Leaving the confirmation page also swaps the finish buttons for the middle ones.
void TfrmNewOS::BackClick() {
    SetMiddlePageButtons();
    switch (CurrentPage()->Tag) {
    case kDrive:
        ShowPage(pgWelcome);
        SetFirstPageButtons();
        break;
    case kOS: ShowPage(pgDrive); break;
    case kFS: ShowPage(pgOS); break;
    case kSize: ShowPage(pgFS); break;
    case kLabel: ShowPage(pgSize); break;
    case kBootman: ShowPage(pgLabel); break;
    case kConfirm: ShowPage(pgBootman); break;
    default: break;
    }
}
