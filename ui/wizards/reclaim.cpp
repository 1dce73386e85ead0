/*
 * Frees wasted space on a disk, either by converting chosen FAT partitions to FAT32 or by planning
 * a new partition from reclaimed or free space. Next turns the current page's tag and the answers
 * so far into the following page, and BackClick often replays that step for an earlier tag to find
 * the way back. The disk selected on the drive page is shared by all steps. Plans are requested
 * with a first argument of 0 for display and of 1 on Finish.
 */
#include "uiwizards/reclaim.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QStandardItemModel>
#include <cstdio>
#include <memory>

#include "engine/ntlayer.h"
#include "uiforms/dlgmain.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/drivemap.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "wizards/layout.h"

namespace {

// The constructor adds the pages in this order, and HelpContextOf uses the values as indexes. A
// new page must be placed alike in all three.
enum Page {
    kWelcome, kConvertFat32, kDrive, kMultiOS, kLaptop, kConfirmFat32, kConfirmOptimize, kFail, kAdvanced,
    kModifyFat32, kWait
};
// GoOptimizePage chooses the mode; ShowPlan and Optimize then both act on it, so that what is
// carried out is the kind of plan that was shown. With kNoMode the wizard goes to the page saying
// that no changes are recommended.
enum Mode { kNoMode = 0, kShrinkAndCreate = 1, kCreateInFree = 3 };

// Counted in sectors of 512 bytes: 260 * 2048 = 532480. The test against it uses <=, so a
// partition of exactly this size is not offered.
constexpr u32 kConversionFloor = 532480;  // 260 MB

// Rows carry the partition's position plus one, so a value of 1 means position 0. The result is
// null when the engine or the disk is missing, and callers test for it.
VPartition* LinePartition(int disk, TColumnListBase* list, int row) {
    VDrive* d = gVEngine ? gVEngine->GetDrive(static_cast<u32>(disk)) : nullptr;
    return d ? d->GetPartition(static_cast<s16>(list->GetVal(row) - 1)) : nullptr;
}

}  // namespace

TfrmReclaimQuestion::TfrmReclaimQuestion(const char* name, const QString& header, const QString& text,
                                         const QString& question, bool yes) {
    setObjectName(name);
    lblPageHeader->setText(header);
    lblText = AddText("lblText", text, 16, 40, 340, 110);
    lblQuestion = AddText("lblQuestion", question, 16, 156, 340, 20);
    radYes = new QRadioButton("&Yes", this);
    radYes->setObjectName("radYes");
    radYes->setGeometry(32, 180, 100, 20);
    // The std::string makes this a comparison of the text; two plain character pointers would be
    // compared by address.
    radNo = new QRadioButton(name == std::string("TfrmReclaimConvertFat32") ? "N&o" : "&No", this);
    radNo->setObjectName("radNo");
    radNo->setGeometry(32, 202, 100, 20);
    (yes ? radYes : radNo)->setChecked(true);
}

// Callers show the page first and then move the focus to the answer already chosen.
void TfrmReclaimQuestion::FocusChecked() { (Yes() ? radYes : radNo)->setFocus(); }

// Serves two pages. With checks it is the list for choosing partitions, with a fifth column for
// the box; without them it is the plain list for confirming.
TfrmReclaimFat32List::TfrmReclaimFat32List(const char* name, const QString& header, const QString& text, bool checks) {
    setObjectName(name);
    lblPageHeader->setText(header);
    lblText = AddText("lblText", text, 16, 36, 340, 56);
    lblSpaceReclaimedPrompt = AddText("lblSpaceReclaimedPrompt", "", 16, 94, 340, 16);
    auto* model = new QStandardItemModel(this);
    QStringList sections = {"Disk #", "Volume", "Type", "Size MB"};
    if (checks) sections.prepend("Convert");
    model->setHorizontalHeaderLabels(sections);
    hdrPartitions = new QHeaderView(Qt::Horizontal, this);
    hdrPartitions->setObjectName("hdrPartitions");
    hdrPartitions->setModel(model);
    hdrPartitions->setGeometry(16, 112, 340, 18);
    lstPartitions = new TColChkList(this);
    lstPartitions->setObjectName("lstPartitions");
    lstPartitions->setGeometry(16, 130, 340, 100);
    if (checks) {
        lstPartitions->CheckBoxCol = 0;
        const int columns[] = {4, 60, 110, 160, 270};
        for (int i = 0; i < 5; ++i) lstPartitions->SetColPosition(i, columns[i]);
        // Double click, a press on the box and the space bar share this, so the total is brought
        // up to date whichever way a row is switched. Without a current row it does nothing.
        auto toggle = [this] {
            const int row = lstPartitions->currentRow();
            if (row < 0) return;
            lstPartitions->SetChecked(!lstPartitions->IsChecked(row), row);
            UpdateReclaimedSpace();
        };
        connect(lstPartitions, &QListWidget::itemDoubleClicked, this, toggle);
        connect(lstPartitions, &QListWidget::itemPressed, this, [this, toggle] {
            // Only a press within the first 20 pixels, where the box is, switches the row.
            // Elsewhere a press just selects it, as the next column starts at 60.
            if (lstPartitions->viewport()->mapFromGlobal(QCursor::pos()).x() < 20) toggle();
        });
        // With WidgetShortcut the key works while the list itself has the focus, and Space keeps
        // its usual meaning on the buttons.
        auto* space = new QShortcut(QKeySequence(Qt::Key_Space), lstPartitions, toggle, Qt::WidgetShortcut);
        space->setObjectName("spaceToggle");
    } else {
        const int columns[] = {4, 54, 104, 214};
        for (int i = 0; i < 4; ++i) lstPartitions->SetColPosition(i, columns[i]);
    }
}

// Tries the conversion on a limits object for each checked row and leaves the partition itself
// alone. The first figure of GetClusterStats is taken before and after the switch to FAT32, and
// its drop is counted in sectors. A fall from 20480 to 4096 adds 16384 * 512 = 8388608 bytes,
// shown as 8.0 MB.
void TfrmReclaimFat32List::UpdateReclaimedSpace() {
    u64 bytes = 0;
    for (int row = 0; row < lstPartitions->count(); ++row) {
        if (!lstPartitions->IsChecked(row)) continue;
        VPartition* p = LinePartition(disk, lstPartitions, row);
        std::unique_ptr<VLimits> limits(p ? p->GetLimits(1, 0) : nullptr);
        auto* fat = dynamic_cast<VFatLimits*>(limits.get());
        // Rows without a partition, or whose limits are not those of a FAT volume, add nothing to
        // the total.
        if (!fat) continue;
        u32 before = 0, after = 0, b = 0, smallest = 0, largest = 0;
        fat->GetClusterStats(fat->clusterBytes, &before, &b, &smallest, &largest);
        fat->SetFSType(FS_FAT32, 0);
        // clusterBytes is read from the object again after the type has changed, so the second
        // figure uses the cluster size it holds by then.
        fat->GetClusterStats(fat->clusterBytes, &after, &b, &smallest, &largest);
        // The values are unsigned, so a rise would wrap round if it were subtracted. Widening to
        // 64 bits before multiplying matters from 8388608 sectors on, where the byte count reaches
        // 4 GB.
        if (before > after) bytes += u64{before - after} * 512;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
    lblSpaceReclaimedPrompt->setText(QString("Reclaimed space: %1 MB").arg(text));
}

TfrmReclaimConfirmOptimize::TfrmReclaimConfirmOptimize(QWidget* owner) : TfrmPlanPage(54, 116, 40, owner) {
    setObjectName("TfrmReclaimConfirmOptimize");
    lblPageHeader->setText("Confirm operation");
    lblWelcome = AddText("lblWelcome", "", 16, 162, 340, 44);
    lblSpacePrompt = AddText("lblSpacePrompt", "Amount of disk space that will be reclaimed:", 16, 210, 260, 16);
    lblSpace = AddText("lblSpace", "", 276, 210, 80, 16);
    lblContinue->setText("Click Finish to confirm operation.");
}

// The mode must be set before this call. Whatever is not kShrinkAndCreate is treated as the free
// space case, and GoOptimizePage does not come here with kNoMode.
void TfrmReclaimConfirmOptimize::ShowPlan(int disk) {
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(disk));
    u32 largest = 0;
    VLayoutItem* planned = nullptr;
    KXRESULT r = KX_OK;
    if (mode == kShrinkAndCreate) {
        r = d->PlanReclaim(0, &largest, &planned);
        lblWelcome->setText("Ardentix will reduce the cluster size in the FAT partitions, and create a new logical "
                            "partition in the space that was reclaimed.");
    } else {
        r = d->PlanReclaimFreeSpace(0, &largest, &planned);
        lblWelcome->setText("Ardentix will create a new partition in the free space.");
    }
    if (r == KX_OK) {
        lblSpace->setText(WizardMegabytes(largest) + " MB");
    } else {
        // The list of a failed plan goes back to the drive at once and the pointer is cleared, so
        // the page does not free it again later. The amount then stays blank and the new map gets
        // no list.
        d->FreeLayoutList(planned);
        planned = nullptr;
    }
    // From here on the page owns the planned list and frees it when it is destroyed.
    ShowMaps(disk, planned);
}

TfrmReclaim::TfrmReclaim(TdlgMain* owner) : TfrmBaseWizard(owner), main_(owner) {
    setObjectName("TfrmReclaim");
    setWindowTitle("Reclaim wasted space");
    SetPicture("Reclaim wasted space");
    pgWelcome = AddPage(WelcomePage("TfrmReclaimWelcome", "Reclaim wasted space",
                                    "This wizard will scan your drives, looking for partitions that have wasted "
                                    "space. It will then recommend and make changes."));
    // Yes is preselected here and No on the other two questions. BackClick reads these answers
    // even for a question the user was not shown, so the defaults take part in choosing the route.
    pgConvertFat32 = AddPage(new TfrmReclaimQuestion(
        "TfrmReclaimConvertFat32", "Convert to FAT32?",
        "Your FAT partitions can be converted to more efficient FAT32. This will reclaim wasted space, but has a "
        "side-effect you should be aware of:\n\nWindows 98 or Windows 95B (OEM Service Release 2) and later are the "
        "only operating systems that will recognize FAT32. If you run DOS 6.22 or earlier, or Windows NT 4.0 or "
        "earlier, you will not be able to use FAT32 partitions.",
        "Convert to FAT32?", true));
    pgDrive = AddPage(new TfrmWizardDrive("Select hard drive",
                                          "Select the physical hard drive for reclaiming wasted space. Ardentix will "
                                          "attempt to reclaim wasted space on the selected drive.",
                                          true));
    pgDrive->setObjectName("TfrmReclaimChooseDrive");
    connect(pgDrive->btnAdvanced, &QPushButton::clicked, this, [this] { btnAdvancedClick(); });
    pgMultiOS = AddPage(new TfrmReclaimQuestion(
        "TfrmReclaimMultiOS", "Multiple operating systems?",
        "Ardentix needs to know if multiple operating systems are installed on this machine. If you only run one "
        "operating system (Windows 98, for example), select No.\n\nIf you run two or more operating systems, select "
        "Yes.",
        "Do you run multiple operating systems on this machine?", false));
    pgLaptop = AddPage(new TfrmReclaimQuestion(
        "TfrmReclaimLaptop", "Is this machine a laptop?",
        "Ardentix needs to know if this computer is a laptop. If it is, select Yes. Otherwise, select No.",
        "Is this computer a laptop?", false));
    pgConfirmFat32 = AddPage(new TfrmReclaimFat32List("TfrmReclaimConfirmFat32", "Confirm conversion to FAT32",
                                                      "The following partitions will be converted from FAT to FAT32.",
                                                      false));
    pgConfirmFat32->lblContinue->setText("Click Finish to convert to FAT32.");
    pgConfirmOptimize = AddPage(new TfrmReclaimConfirmOptimize);
    pgFail = AddPage(new TfrmBaseWizardPage);
    pgFail->setObjectName("TfrmReclaimFail");
    pgFail->lblPageHeader->setText("No changes recommended");
    pgFail->AddText("lblText", "Based on your configuration and the wizard criteria, no changes are recommended.", 16,
                    40, 340, 60);
    pgFail->lblContinue->setText("Press Finish to end");
    AddPage(new TfrmBaseWizardPage);  // the advanced page's place; it is made by its button
    pgModifyFat32 = AddPage(new TfrmReclaimFat32List(
        "TfrmReclaimModifyFat32", "Select partitions to convert",
        "The list below shows all of the partitions that can be converted to FAT32. Turn the check off to exclude a "
        "partition from being converted.",
        true));
    pgWait = AddPage(new TfrmBaseWizardPage);
    pgWait->setObjectName("TfrmReclaimWait");
    pgWait->lblPageHeader->setText("Please wait...");
    pgWait->AddText("lblText", "Ardentix is gathering information on your hard drive. This may take a few minutes...",
                    16, 40, 340, 60);
    pgWait->lblContinue->hide();
    SetFirstPageButtons();
    pgDrive->FillDriveList(true);
    ShowPage(pgWelcome);
}

// The position in the table is the page's tag, one entry for each value from kWelcome to kWait. A
// tag outside that range gives 0.
int TfrmReclaim::HelpContextOf(int tag) const {
    static const int contexts[] = {147, 151, 154, 148, 149, 153, 155, 150, 164, 152, 147};
    return tag >= 0 && tag <= kWait ? contexts[tag] : 0;
}

void TfrmReclaim::btnAdvancedClick() {
    // A negative number means that no disk is selected. Otherwise one is added below, because the
    // advanced page counts disks from 1.
    if (Disk() < 0) return;
    RunAdvancedPage(*this, pgAdvanced, Disk() + 1, true);
}

// The questions serve to decide on a conversion to FAT32. Where that is not supported, or the disk
// has no FAT partition, they are passed over and the plan is shown directly.
void TfrmReclaim::GoMultiOSPage() {
    if (IsFAT32Supported() && gVEngine->GetDrive(static_cast<u32>(Disk()))->HasFatPartition()) {
        ShowPage(pgMultiOS);
        pgMultiOS->FocusChecked();
        return;
    }
    GoOptimizePage();
}

// Makes a new page for each plan, since ShowMaps fills a page once and the disk or its settings
// may have changed. The new page takes the old one's place before the mode is set.
void TfrmReclaim::GoOptimizePage() {
    auto* page = new TfrmReclaimConfirmOptimize;
    ReplacePage(pgConfirmOptimize, page);
    pgConfirmOptimize = page;
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(Disk()));
    // Reclaimable space is preferred. Failing that, ReclaimPrepare has to succeed before the
    // largest creatable size is asked for, and the && keeps that order.
    if (d->GetReclaimableSpace() != 0)
        page->mode = kShrinkAndCreate;
    else if (d->ReclaimPrepare() == KX_OK && d->GetLargestCreatableSize() != 0)
        page->mode = kCreateInFree;
    if (page->mode != kNoMode) {
        page->ShowPlan(Disk());
        ShowPage(page);
    } else {
        ShowPage(pgFail);
    }
    // Both outcomes are last pages, so this replaces the ordinary buttons that NextClick or
    // BackClick set beforehand.
    SetFinishButtons();
}

void TfrmReclaim::FillFat32List() {
    TColChkList* list = pgModifyFat32->lstPartitions;
    list->clear();
    // UpdateReclaimedSpace finds the partitions through the page's disk number, so it must be set
    // before the total is worked out at the end.
    pgModifyFat32->disk = pgConfirmFat32->disk = Disk();
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(Disk()));
    VL_GUI fallback;
    // The type names come from the running interface if it is a VL_GUI. The cast gives null for
    // another kind, or for none at all, and the local object is used instead.
    auto* shown = dynamic_cast<VL_GUI*>(gCIUI);
    VL_GUI& gui = shown ? *shown : fallback;
    int index = 0;
    // A read-only disk yields an empty list, and Next then moves on to the plan. The position is
    // raised in the loop header, so partitions that are passed over still count and the numbers
    // match what LinePartition looks up.
    for (VPartition* p = d->IsReadOnly() ? nullptr : d->First(); p; p = p->Next(), ++index) {
        if (!p->FS() || p->FS()->GetFSType() != FS_FAT || p->Size() <= kConversionFloor) continue;
        // The text opens with an empty field for the check box column: drive C: on the first disk
        // begins "|1|C:|".
        const std::string line = "|" + std::to_string(d->diskNumber + 1) + "|" + std::string(1, p->FS()->GetDriveLetter()) +
                                 ":|" + gui.GetPartTypeString(p, true) + "|" + WizardMegabytes(p->Size()).toStdString() + "|";
        list->Add(line, index + 1);
    }
    // All rows start checked, and this must come before the total, which counts checked rows
    // alone.
    for (int row = 0; row < list->count(); ++row) list->SetChecked(true, row);
    pgModifyFat32->UpdateReclaimedSpace();
}

// Copies the checked rows to the confirmation. The row's value goes with it, so that the
// conversion finds the same partition.
void TfrmReclaim::FillFat32Confirm() {
    TColChkList* from = pgModifyFat32->lstPartitions;
    TColChkList* to = pgConfirmFat32->lstPartitions;
    to->clear();
    for (int row = 0; row < from->count(); ++row)
        if (from->IsChecked(row)) to->Add(from->GetStr(row).substr(1), from->GetVal(row));
    // The figure is copied as text because the confirmation's rows are not checked, and
    // UpdateReclaimedSpace would skip them.
    pgConfirmFat32->lblSpaceReclaimedPrompt->setText(pgModifyFat32->lblSpaceReclaimedPrompt->text());
}

// Works from the confirmed rows and looks each partition up by position at that moment. The
// positions must therefore still be those the list was filled with.
void TfrmReclaim::ConvertToFat32() {
    TColChkList* list = pgConfirmFat32->lstPartitions;
    for (int row = 0; row < list->count(); ++row)
        if (VPartition* p = LinePartition(Disk(), list, row)) p->Convert(FS_FAT32);
}

// Repeats the call that produced the plan on display, with 1 instead of 0 as its first argument.
// The mode comes from the page the user has just confirmed.
void TfrmReclaim::Optimize() {
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(Disk()));
    u32 largest = 0;
    VLayoutItem* none = nullptr;
    if (pgConfirmOptimize->mode == kShrinkAndCreate) d->PlanReclaim(1, &largest, &none);
    if (pgConfirmOptimize->mode == kCreateInFree) d->PlanReclaimFreeSpace(1, &largest, &none);
    if (main_) main_->SelectDrive(Disk());
}

// The button reset is kept apart from the step itself, so that BackClick can call Next with the
// tag of an earlier page.
void TfrmReclaim::NextClick() {
    SetMiddlePageButtons();
    Next(CurrentPage()->Tag);
}

void TfrmReclaim::Next(int tag) {
    switch (tag) {
    case kWelcome:
        ShowPage(pgDrive);
        break;
    case kDrive:
        // A refused disk leaves the drive page on show.
        if (!pgDrive->DiskUsable()) return;
        GoMultiOSPage();
        break;
    case kMultiOS:
        if (pgMultiOS->Yes()) {
            GoOptimizePage();
        } else {
            ShowPage(pgLaptop);
            pgLaptop->FocusChecked();
        }
        break;
    case kLaptop:
        if (pgLaptop->Yes()) {
            GoOptimizePage();
        } else {
            ShowPage(pgConvertFat32);
            pgConvertFat32->FocusChecked();
        }
        break;
    case kConvertFat32: {
        if (!pgConvertFat32->Yes()) {
            GoOptimizePage();
            break;
        }
        Services().SetWaitCursor(true);
        // The order matters: the buttons are set and the wait page shown, then processEvents lets
        // it be painted before the filling keeps the event loop from running.
        SetBusyButtons();
        ShowPage(pgWait);
        QApplication::processEvents();
        FillFat32List();
        SetMiddlePageButtons();
        Services().SetWaitCursor(false);
        TColChkList* list = pgModifyFat32->lstPartitions;
        // With nothing to convert, the wizard goes on to the plan as if the answer had been No.
        if (list->count() == 0) {
            GoOptimizePage();
            break;
        }
        ShowPage(pgModifyFat32);
        // The space bar acts on the current row, so one is chosen when the list has none.
        if (list->currentRow() < 0) list->setCurrentRow(0);
        list->setFocus();
        break;
    }
    case kModifyFat32:
        FillFat32Confirm();
        ShowPage(pgConfirmFat32);
        SetFinishButtons();
        break;
    case kConfirmFat32:
        ConvertToFat32();
        // The conversions are requested first, then the main window is turned to the disk they
        // concern.
        if (main_) main_->SelectDrive(Disk());
        SetModalResult(mrOK);
        break;
    case kConfirmOptimize:
        Optimize();
        SetModalResult(mrOK);
        break;
    case kFail:
        SetModalResult(mrOK);
        break;
    default:
        break;
    }
}

void TfrmReclaim::BackClick() {
    SetMiddlePageButtons();
    // The questions are skipped where FAT32 cannot be read or there is no
    // FAT partition; Back then returns to the disk page, never into them.
    const bool asked = Disk() >= 0 && IsFAT32Supported() && gVEngine->GetDrive(static_cast<u32>(Disk()))->HasFatPartition();
    switch (CurrentPage()->Tag) {
    case kDrive:
        ShowPage(pgWelcome);
        SetFirstPageButtons();
        break;
    case kMultiOS:
        ShowPage(pgDrive);
        pgDrive->lstDrives->setFocus();
        break;
    case kLaptop:
        // The questions are known to apply here, since this page is reached through them, so the
        // call shows the first question again.
        GoMultiOSPage();
        break;
    case kConvertFat32:
        // Replays the first question. This page is reached with No there, so the laptop question
        // comes up.
        Next(kMultiOS);
        break;
    case kModifyFat32:
        // The list is reached with No to the laptop question, so replaying that answer shows the
        // conversion question.
        Next(kLaptop);
        break;
    case kConfirmFat32:
        // Replays the Yes to conversion, which scans the disk again and refills the list with each
        // row checked.
        Next(kConvertFat32);
        break;
    case kConfirmOptimize:
    // Both pages can be reached by several routes, so the answers tell which one was taken. With
    // the conversion answer still at its default Yes, No to several systems and Yes to laptop
    // leads back to the laptop page, while Yes to several systems and No to laptop leads back to
    // the first question. With No to both, the conversion question is shown again.
    case kFail:
        if (!asked)
            ShowPage(pgDrive);
        else if (pgConvertFat32->Yes() && pgLaptop->Yes())
            Next(kMultiOS);
        else if (pgConvertFat32->Yes() && pgMultiOS->Yes())
            GoMultiOSPage();
        else
            Next(kLaptop);
        break;
    default:
        break;
    }
}
