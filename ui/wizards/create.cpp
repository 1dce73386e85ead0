/*
 * Leads the user from choosing a disk to a new partition on it, through file system, size, label
 * and a confirmation. The choices live in the controls of the pages, and TfrmCreate reads them
 * back whenever a step needs them. The planner is asked for the possible sizes when the size page
 * opens and for a full layout when the confirmation opens, and only Finish asks the drive to
 * create anything. NextClick checks a page before leaving it, so each later page can rely on the
 * earlier answers.
 */
#include "uiwizards/create.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/uibridge.h"
#include "model/textformat.h"
#include "uiforms/dlgmain.h"
#include "uiforms/uiservices.h"
#include "uiwidgets/drivemap.h"
#include "vmodel/commands.h"
#include "vmodel/vcodes.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "wizards/layout.h"
#include "wizards/planner.h"

namespace {

// The constructor adds its pages in this same order, and HelpContextOf uses the values as indexes,
// so a new step has to be inserted in all these places. NextClick passes from kFS straight to
// kSize: kAdvanced only holds a place in the numbering.
enum Page { kWelcome, kDrive, kFS, kAdvanced, kSize, kLabel, kConfirm };

constexpr int kLeadingBlank = 973, kForbidden = 972;
constexpr u32 kSectorsPerMB = 2048;

QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int w) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, w, 22);
    return e;
}

// A logical drive, and a partition in the disk's first cylinder, leave
// their first track to a partition table.
u32 NewPartitionSectors(const VDrive& d, const VLayoutItem& item) {
    // The result is the size without that lead track. With 63-sector tracks, a logical item of
    // 16065 sectors leaves 16002. An item no larger than the lead gives 0 instead of wrapping
    // around.
    const u32 lead = item.logical || item.start < d.TrackSize() ? d.TrackSize() : 0;
    return item.size > lead ? item.size - lead : 0;
}

}  // namespace

// Picks the message for a failed plan; diskNumber is the number shown to the user, counted from 1.
// A full partition table is reported in both modes, but the two causes about the 1024 cylinder
// boundary only for a primary partition. Any other code, KX_OK included, falls through to the
// general text, and ShowPlan uses that to get a message without a cause.
std::string PlannerFailureText(KXRESULT code, int diskNumber, bool primary) {
    const u32 n = static_cast<u32>(diskNumber);
    if (code == VPLAN_ERR_TABLE_FULL)
        return kxFormatText(primary ? "A new partition could not be created on disk %d.\n\nYou may have already reached "
                                      "the limit of 4 primary partitions per disk."
                                    : "A new partition could not be created on disk %d.  You may have already reached "
                                      "the limit of 4 primary partitions per disk.",
                            {n});
    if (primary && code == VPLAN_ERR_NO_PRIMARY_ROOM)
        return "Existing partitions can not be resized sufficiently to create enough free space for a new primary "
               "partition below the 1024 cylinder boundary.";
    if (primary && code == VPLAN_ERR_BEYOND_BOOT_LIMIT)
        return "A primary partition of the specified size will not fit under the 1024 cylinder boundary.  This could "
               "result in an unbootable primary partition.";
    return kxFormatText("A new partition could not be created on drive %d.\n\nChanging the advanced settings may "
                        "allow a new partition to be created.",
                        {n});
}

// Reads the leading digits as whole megabytes and stops at the first other character, so "845.1"
// counts as 845 MB, or 1730560 sectors, and an empty text as 0.
u32 SizeTextSectors(const QString& text) {
    u64 mb = 0;
    for (QChar c : text) {
        if (!c.isDigit()) break;
        // The cap is 2097151 MB, the largest whole number whose sector count still fits 32 bits
        // (4294965248). It is applied after each digit, so even a very long input can't overflow
        // the 64-bit product.
        mb = std::min<u64>(mb * 10 + static_cast<u64>(c.digitValue()), 0xFFFFFFFFu / kSectorsPerMB);
    }
    return static_cast<u32>(mb * kSectorsPerMB);
}

TfrmCreateFS::TfrmCreateFS(QWidget* owner) : TfrmBaseWizardPage(owner) {
    setObjectName("TfrmCreateFS");
    lblPageHeader->setText("Select file system type");
    AddText("lblText",
            "Select the file system type that you want for your new partition. FAT is recommended since it is "
            "compatible with most operating systems.",
            16, 40, 340, 44);
    int y = 92;
    // Each call places one button and moves y down by 24, so the order of the calls below is the
    // order on the page. Buttons with the same parent exclude each other, which makes the choice
    // unique without a button group.
    auto radio = [&](const char* name, const char* text) {
        auto* b = new QRadioButton(text, this);
        b->setObjectName(name);
        b->setGeometry(32, y, 320, 20);
        y += 24;
        return b;
    };
    btnFAT = radio("btnFAT", "FAT (recommended)");
    btnFAT32 = radio("btnFAT32", "FAT32 (Windows 98, Windows 95B, OSR2 or later)");
    btnNTFS = radio("btnNTFS", "NTFS (Windows NT only)");
    btnLinux = radio("btnLinux", "Ext2 (Linux only)");
    btnHPFS = radio("btnHPFS", "HPFS (OS/2 only)");
    btnFAT->setChecked(true);
}

// One button is checked from the start and checking another only moves the mark, so the 0 at the
// end is a fallback and not a normal answer.
u8 TfrmCreateFS::GetFSType() const {
    if (btnHPFS->isChecked()) return FS_HPFS;
    if (btnLinux->isChecked()) return FS_EXT2;
    if (btnNTFS->isChecked()) return FS_NTFS;
    if (btnFAT32->isChecked()) return FS_FAT32;
    if (btnFAT->isChecked()) return FS_FAT;
    return 0;
}

QString TfrmCreateFS::TypeName() const {
    switch (GetFSType()) {
    case FS_HPFS: return "HPFS";
    case FS_EXT2: return "Ext2";
    case FS_NTFS: return "NTFS";
    case FS_FAT32: return "FAT32";
    default: return "FAT";
    }
}

TfrmCreateSize::TfrmCreateSize(QWidget* owner) : TfrmBaseWizardPage(owner) {
    setObjectName("TfrmCreateSize");
    lblPageHeader->setText("Select partition size");
    AddText("lblText",
            "Enter the size of the partition. Ardentix calculated a recommended size, which you can accept or change.",
            16, 40, 340, 44);
    AddText("lblMinSizePrompt", "Minimum size (MB)", 32, 100, 160, 16);
    lblMinSize = AddText("lblMinSize", "", 200, 100, 100, 16);
    AddText("lblMaxSizePrompt", "Maximum size (MB)", 32, 124, 160, 16);
    lblMaxSize = AddText("lblMaxSize", "", 200, 124, 100, 16);
    AddText("lblSizePrompt", "Size for new partition", 32, 160, 160, 16);
    edtSize = Edit(this, "edtSize", 200, 156, 80);
    AddText("lblSizeMB", "MB", 286, 160, 30, 16);
}

// Asks the planner which sizes are possible for this disk and file system and fills the page with
// them. On failure it tells the user why, leaves the fields as they were and returns false, and
// NextClick then goes back to the drive page. The page has to be in the panel already, since the
// focus is set here.
bool TfrmCreateSize::Plan(int disk, u8 fsType) {
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(disk));
    const KXRESULT r = d->PlanNewPartitionSize(0, 0, fsType, VPLAN_OS_NONE, &smallest, &largest, &recommended);
    couldNotPlan = r != KX_OK;
    if (couldNotPlan) {
        Services().MessageBox("Can't create partition", PlannerFailureText(r, disk + 1, false), MsgButtons::ok, MsgIcon::stop);
        return false;
    }
    // The text has one decimal, but SizeTextSectors later reads only the whole megabytes of it.
    edtSize->setText(WizardMegabytes(recommended));
    lblMinSize->setText(WizardMegabytes(smallest));
    lblMaxSize->setText(WizardMegabytes(largest));
    edtSize->setFocus();
    edtSize->selectAll();
    return true;
}

TfrmCreateConfirm::TfrmCreateConfirm(QWidget* owner) : TfrmPlanPage(46, 96, 34, owner) {
    setObjectName("TfrmCreateConfirm");
    lblPageHeader->setText("Confirm creation of new partition");
    AddText("lblText", "You have chosen to create a new partition with the following characteristics:", 16, 134, 340, 30);
    const char* prompts[] = {"Create on disk #", "Size", "Label", "File system type"};
    // Pointers to the label members, so that the loop can fill them in. The three arrays run in
    // parallel and must keep the same order and length.
    TIntlLabel** values[] = {&lblDrive, &lblSize, &lblLabel, &lblFileSystemType};
    const char* names[] = {"lblDrive", "lblSize", "lblLabel", "lblFileSystemType"};
    for (int i = 0; i < 4; ++i) {
        // The joined name is a temporary that lives until the end of this statement, long enough
        // because the object name is copied into a QString.
        AddText((std::string(names[i]) + "Prompt").c_str(), prompts[i], 32, 166 + i * 17, 130, 16);
        *values[i] = AddText(names[i], "", 170, 166 + i * 17, 180, 16);
    }
    lblContinue->setText("Click Finish to create the partition.");
}

// Shows the chosen values at once, then has the planner work out the layout for the maps. A
// primary partition and a system can be passed in by other callers; the create wizard leaves both
// at their defaults.
void TfrmCreateConfirm::ShowPlan(int disk, u8 fsType, const QString& typeName, const QString& sizeText,
                                 const QString& label, int primary, u32 os) {
    lblDrive->setText(QString::number(disk + 1));
    lblSize->setText(sizeText + " MB");
    lblLabel->setText(label);
    lblFileSystemType->setText(typeName);
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(disk));
    // Held in a variable because the planner is given a bare character pointer into it.
    const std::string text = label.toStdString();
    VLayoutItem* planned = nullptr;
    const KXRESULT r = d->PlanNewPartition(primary, 0, fsType, os, SizeTextSectors(sizeText), text.c_str(), &planned);
    if (r != KX_OK) {
        // The list is released here because this path returns before ShowMaps receives it. The
        // page then keeps the asked size and gets no new maps.
        d->FreeLayoutList(planned);
        // The create wizard's page names no cause; the new-system one that of its size page.
        Services().MessageBox("Can't create partition", PlannerFailureText(primary ? r : KX_OK, disk + 1, primary),
                              MsgButtons::ok, MsgIcon::stop);
        return;
    }
    // The plan rounds the asked size to cylinders and takes a free region
    // whole when little would be left: the line shows what Finish makes.
    for (const VLayoutItem* item = planned; item; item = item->next)
        if (item->plannedView) lblSize->setText(WizardMegabytes(NewPartitionSectors(*d, *item)) + " MB");
    ShowMaps(disk, planned);
}

TfrmCreate::TfrmCreate(TdlgMain* owner) : TfrmBaseWizard(owner), main_(owner) {
    setObjectName("TfrmCreate");
    setWindowTitle("Create new partition");
    SetPicture("Create new partition");
    pgWelcome = AddPage(WelcomePage(
        "TfrmCreateWelcome", "Create new partition",
        "This wizard will help you create a new partition on your hard drive.\n\nIMPORTANT! You need to know that "
        "creating a new partition can possibly change the drive letters of existing drives. The Corvex utility will "
        "help you manage drive letter changes."));
    pgDrive = AddPage(new TfrmWizardDrive("Select hard drive",
                                          "Select the physical hard drive where the new partition will be created.", true));
    pgDrive->setObjectName("TfrmCreateDrive");
    connect(pgDrive->btnAdvanced, &QPushButton::clicked, this, [this] { btnAdvancedClick(); });
    pgFS = AddPage(new TfrmCreateFS);
    // Without this page the tags of the following pages would no longer agree with the Page
    // values.
    AddPage(new TfrmBaseWizardPage);  // the advanced page's place; it is made by its button
    pgSize = AddPage(new TfrmCreateSize);
    pgLabel = AddPage(new TfrmBaseWizardPage);
    pgLabel->setObjectName("TfrmCreateLabel");
    pgLabel->lblPageHeader->setText("Partition label");
    pgLabel->AddText("lblText",
                     "Adding a descriptive label to your new partition is helpful to recognize how the drive is used. "
                     "Some common labels are DATA, BACKUP, APPS, or GAMES.",
                     16, 40, 340, 60);
    pgLabel->AddText("lblLabelPrompt", "Label for new partition", 32, 110, 160, 16);
    edtLabel = Edit(pgLabel, "edtLabel", 190, 106, 140);
    TypeInUpperCase(edtLabel);
    pgConfirm = AddPage(new TfrmCreateConfirm);
    SetFirstPageButtons();
    // This also resets the planning marks on every disk, so it belongs here, once per wizard.
    // Repeating it later would discard what the user set on the advanced page.
    pgDrive->FillDriveList(true);
    ShowPage(pgWelcome);
}

// The table is indexed by Page value: kSize is 4 and gives 139. Tags outside it give 0, on which
// ShowPage keeps the current context.
int TfrmCreate::HelpContextOf(int tag) const {
    static const int contexts[] = {136, 137, 138, 164, 139, 140, 141};
    return tag >= 0 && tag <= kConfirm ? contexts[tag] : 0;
}

void TfrmCreate::btnAdvancedClick() {
    // A negative index means that no row is selected, and there is no disk to show settings for.
    if (Disk() < 0) return;
    RunAdvancedPage(*this, pgAdvanced, Disk() + 1, true);
}

// The limits are taken from the labels, so the user is held to exactly the numbers on the page, as
// rounded there.
bool TfrmCreate::ValidateSize() { return SizeInBounds(pgSize->lblMinSize, pgSize->lblMaxSize, pgSize->edtSize); }

// Checks the label and stores it back without its trailing blanks. NTFS and Ext2 labels skip the
// character checks; for the other types a leading blank is reported before forbidden characters,
// and "bad.name" is refused for its full stop. An empty label is accepted. A label of blanks alone
// is refused for FAT but becomes empty for NTFS.
bool TfrmCreate::ValidateLabel() {
    std::string label = edtLabel->text().toStdString();
    const u8 type = pgFS->GetFSType();
    if (type != FS_NTFS && type != FS_EXT2) {
        int code = 0;
        if (!label.empty() && label[0] == ' ') code = kLeadingBlank;
        else if (label.find_first_of("\"*+,./:;<=>?[]\\|") != std::string::npos) code = kForbidden;
        if (code) {
            if (ui) ui->DisplayError(code, 96, 0, 0, 0);
            return false;
        }
    }
    while (!label.empty() && label.back() == ' ') label.pop_back();
    edtLabel->setText(QString::fromStdString(label));
    return true;
}

// Passes on the same inputs that ShowPlan used, not the layout it showed. Both must read the size
// through SizeTextSectors, or the result could differ from the confirmed one.
void TfrmCreate::CreatePartition() {
    const std::string label = edtLabel->text().toStdString();
    gVEngine->GetDrive(static_cast<u32>(Disk()))
        ->CreatePlannedPartition(0, pgFS->GetFSType(), VPLAN_OS_NONE, SizeTextSectors(pgSize->edtSize->text()),
                                 label.c_str());
}

void TfrmCreate::NextClick() {
    // Read once, before ShowPage changes which page is current.
    const int tag = CurrentPage()->Tag;
    // Set ahead of the switch, so that the steps which just show the next page need no button
    // code. The confirmation is left out to keep its Finish caption while the partition is being
    // created.
    if (tag != kConfirm) SetMiddlePageButtons();
    switch (tag) {
    case kWelcome:
        ShowPage(pgDrive);
        break;
    case kDrive:
        if (!pgDrive->DiskUsable()) return;
        ShowPage(pgFS);
        break;
    case kFS:
        // The page is shown before planning because Plan sets the focus in it. If planning fails,
        // the user lands on the drive page and can pick another disk or change the advanced
        // settings.
        ShowPage(pgSize);
        if (!pgSize->Plan(Disk(), pgFS->GetFSType())) ShowPage(pgDrive);
        break;
    case kSize:
        if (!ValidateSize()) {
            pgSize->edtSize->setFocus();
            return;
        }
        ShowPage(pgLabel);
        // Shortening the limit also cuts text already typed: after going back from NTFS to FAT, a
        // 20-character label keeps its first 11 characters.
        edtLabel->setMaxLength(pgFS->GetFSType() == FS_NTFS ? 32 : pgFS->GetFSType() == FS_EXT2 ? 16 : 11);
        edtLabel->setFocus();
        break;
    case kLabel: {
        if (!ValidateLabel()) return;
        // The confirmation is made anew on every visit, so no map or text from an earlier plan can
        // remain after the user went back and changed something.
        auto* page = new TfrmCreateConfirm;
        ReplacePage(pgConfirm, page);
        // ReplacePage has deleted the old page, so the member must point to the new one before its
        // next use.
        pgConfirm = page;
        ShowPage(pgConfirm);
        pgConfirm->ShowPlan(Disk(), pgFS->GetFSType(), pgFS->TypeName(), pgSize->edtSize->text(), edtLabel->text());
        SetFinishButtons();
        break;
    }
    case kConfirm:
        Services().SetWaitCursor(true);
        CreatePartition();
        // Done before the wizard closes, so the main window already has the changed disk selected
        // when the user returns to it.
        if (main_) main_->SelectDrive(Disk());
        Services().SetWaitCursor(false);
        SetModalResult(mrOK);
        break;
    default:
        break;
    }
}

void TfrmCreate::BackClick() {
    // Set first, because it also turns "&Finish" back into "&Next >" when leaving the
    // confirmation. The welcome page then overrides it to switch Back off.
    SetMiddlePageButtons();
    switch (CurrentPage()->Tag) {
    case kDrive:
        ShowPage(pgWelcome);
        SetFirstPageButtons();
        break;
    case kFS: ShowPage(pgDrive); break;
    case kSize: ShowPage(pgFS); break;
    case kLabel: ShowPage(pgSize); break;
    case kConfirm: ShowPage(pgLabel); break;
    default: break;
    }
}
