/*
 * Provides what the wizards share for choosing a disk and for limiting what the planner may do
 * with its partitions. The drive page lists the disks and, while filling the list, gives every
 * partition a default planning mark: flags and a minimum size kept in its file system object. The
 * advanced page reads and rewrites those same marks, so they carry the settings from one page to
 * the other without the wizard passing them on. RunAdvancedPage makes that page, fills it and runs
 * it modally; the remaining functions build the welcome page and check or shape typed input.
 */
#include "uiwizards/drivepage.h"

#include <QStandardItemModel>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/drivemap.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"
#include "wizards/layout.h"

namespace {

constexpr u32 kMinimumHeadroom = 204800;  // 100 MB
// In sectors, shown as 256.5 MB. lstPartitionsClick offers no smaller minimum for a FAT32
// partition, unless the partition itself is smaller.
constexpr u32 kFat32Floor = 525356;
constexpr int kAdvancedHelp = 164;
constexpr u32 kSectorsPerMB = 2048;

// Makes a bare column header to stand above a TColumnList. Its model has no rows and exists only
// to carry the titles.
QHeaderView* ListHeader(QWidget* parent, const char* name, const std::vector<std::pair<const char*, int>>& sections) {
    auto* model = new QStandardItemModel(0, static_cast<int>(sections.size()), parent);
    for (std::size_t i = 0; i < sections.size(); ++i)
        model->setHorizontalHeaderItem(static_cast<int>(i), new QStandardItem(sections[i].first));
    auto* header = new QHeaderView(Qt::Horizontal, parent);
    header->setObjectName(name);
    header->setModel(model);
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The widths can be set only now, since the header has no sections until it has its model.
    for (std::size_t i = 0; i < sections.size(); ++i) header->resizeSection(static_cast<int>(i), sections[i].second);
    return header;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w = 81) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, 25);
    return b;
}

std::string Mb(u64 sectors) { return WizardMegabytes(sectors).toStdString(); }

// An extended partition takes one of the primary entries of the partition table, so it is named
// like one.
const char* KindText(u32 kind) {
    switch (kind) {
    case VPART_PRIMARY: case VPART_EXTENDED: return "Primary";
    case VPART_LOGICAL: return "Logical";
    case 0: return "None";
    default: return "Unknown";
    }
}

}  // namespace

// Sets the smallest size the planner should leave a partition: the used space plus 20 percent or
// plus 100 MB, whichever is more. The two meet at 1024000 used sectors (500 MB): 100000 used give
// 304800, and 2000000 give 2400000. The previous mark is overwritten, flags and all.
void SetDefaultPlanMark(VPartition* p, bool smallMayNotResize) {
    VFileSystem* fs = p->FS();
    if (!fs) return;
    const u32 used = fs->GetUsedSectors();
    u32 minimum = std::max(static_cast<u32>(used * 1.2), used + kMinimumHeadroom);
    u32 flags = VPLAN_MINIMUM;
    // A partition already below that minimum gets its own size as the minimum. With
    // smallMayNotResize it is also closed to resizing altogether.
    if (p->Size() < minimum) {
        minimum = p->Size();
        if (smallMayNotResize) flags = VPLAN_NO_RESIZE;
    }
    fs->SetPlanMark(flags, minimum);
}

std::string DiskListLine(VDrive* drive) {
    std::string letters;
    for (VPartition* p = drive->First(); p; p = p->Next()) {
        // The star stands for a partition without a file system. It sorts below 'A', so the test
        // on the next line leaves it out.
        const char letter = p->FS() ? p->FS()->GetDriveLetter() : '*';
        if (letter > 'A' && letter < 'z') letters += std::string(1, letter) + ":, ";
    }
    // Cuts the ", " after the last letter. The check for empty keeps the length from going below
    // zero.
    if (!letters.empty()) letters.resize(letters.size() - 2);
    return std::to_string(drive->diskNumber + 1) + "|" + Mb(drive->knownEnd) + " MB|" + letters;
}

TfrmWizardDrive::TfrmWizardDrive(const QString& header, const QString& text, bool advanced, QWidget* owner)
    : TfrmBaseWizardPage(owner) {
    setObjectName("TfrmWizardDrive");
    lblPageHeader->setText(header);
    lblText = AddText("lblText", text, 16, 36, 340, 44);
    hdrDrives = ListHeader(this, "hdrDrives", {{"Disk #", 60}, {"Size", 100}, {"Drive letters", 180}});
    hdrDrives->setGeometry(16, 84, 340, 18);
    lstDrives = new TColumnList(this);
    lstDrives->setObjectName("lstDrives");
    // The list gives up 32 pixels when the Advanced button needs the room below it: it then ends
    // at 198 and the button starts at 206.
    lstDrives->setGeometry(16, 102, 340, advanced ? 96 : 128);
    // The columns start where the header sections do, at 0, 60 and 160, plus 4 pixels of margin.
    // They must be changed together with the header widths above.
    lstDrives->SetColPosition(0, 4);
    lstDrives->SetColPosition(1, 64);
    lstDrives->SetColPosition(2, 164);
    if (advanced) btnAdvanced = Button(this, "btnAdvanced", "&Advanced...", 256, 206, 100);
}

// Lists the disks in engine order, so that a row number is also the disk index; SelectedDisk
// depends on that. The marks of all partitions are reset on the way, which discards any advanced
// settings made before.
void TfrmWizardDrive::FillDriveList(bool smallMayNotResize) {
    lstDrives->clear();
    if (!gVEngine) return;
    for (u32 i = 0; i < gVEngine->GetDriveCount(); ++i) {
        VDrive* d = gVEngine->GetDrive(i);
        for (VPartition* p = d->First(); p; p = p->Next()) SetDefaultPlanMark(p, smallMayNotResize);
        lstDrives->Add(DiskListLine(d), static_cast<int>(i) + 1);
    }
    // The disk current in the main window is preselected if it has a row here.
    if (gCurDisk >= 0 && gCurDisk < lstDrives->count()) lstDrives->setCurrentRow(gCurDisk);
}

int TfrmWizardDrive::SelectedDisk() const { return lstDrives->currentRow(); }

// With no selection it just answers false, without a message. A read-only disk is explained to the
// user, because it appears in the list like the others.
bool TfrmWizardDrive::DiskUsable() const {
    const int disk = SelectedDisk();
    if (disk < 0 || !gVEngine) return false;
    if (!gVEngine->GetDrive(static_cast<u32>(disk))->IsReadOnly()) return true;
    Services().MessageBox("Velmora", "The drive you selected is marked as Read-Only in preferences, and is not available.",
                          MsgButtons::ok, MsgIcon::information);
    return false;
}

TfrmBaseWizardPage* WelcomePage(const char* name, const QString& header, const QString& text) {
    auto* page = new TfrmBaseWizardPage;
    page->setObjectName(name);
    page->lblPageHeader->setText(header);
    auto* body = page->AddText("lblText", text, 16, 40, 340, 120);
    // The text is given the height it needs when wrapped at 340 pixels, so that the line about
    // hints can be placed 14 pixels below its end whatever its length.
    body->resize(340, body->heightForWidth(340));
    page->AddText("lblHints", "Click Hints at any time for helpful information.", 16, body->y() + body->height() + 14,
                  340, 20);
    return page;
}

// Both limits count as valid. A text that is not a number converts to 0, so it is refused whenever
// the smallest size is above 0.
bool SizeInBounds(const QLabel* smallest, const QLabel* largest, const QLineEdit* size) {
    const double low = smallest->text().toDouble(), high = largest->text().toDouble(), value = size->text().toDouble();
    if (value >= low && value <= high) return true;
    char text[200];
    std::snprintf(text, sizeof text, "You entered a size of %.1f MB, which is invalid.\n\nEnter a size from %.1f MB to %.1f MB.",
                  value, low, high);
    Services().MessageBox("Invalid size", text, MsgButtons::ok, MsgIcon::stop);
    return false;
}

void TypeInUpperCase(QLineEdit* edit) {
    // textEdited is emitted for typing but not for setText, so the change made here doesn't call
    // the handler again.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& t) {
        const int at = edit->cursorPosition();
        edit->setText(t.toUpper());
        // setText moves the cursor to the end. Without restoring it, typing in the middle of the
        // text would jump away after each key.
        edit->setCursorPosition(at);
    });
}

TfrmAdvanced::TfrmAdvanced(QWidget* owner) : TfrmBaseWizardPage(owner) {
    setObjectName("TfrmAdvanced");
    setWindowTitle("Advanced options");
    setFixedSize(515, 352);
    helpContext = kAdvancedHelp;
    // The page is run as a dialog of its own and has no Next button to click.
    lblContinue->hide();
    lblPageHeader->setGeometry(16, 8, 480, 22);
    lblDriveMapPrompt = AddText("lblDriveMapPrompt", "Disk map", 16, 42, 70, 16);
    pnlCurrent = new QWidget(this);
    pnlCurrent->setObjectName("pnlCurrent");
    pnlCurrent->setGeometry(86, 36, 413, 28);
    lblPartitions = AddText("lblPartitions", "&Partitions", 16, 74, 200, 16);
    hdrPartitions = ListHeader(this, "hdrPartitions",
                               {{"Volume", 56}, {"Type", 118}, {"Size MB", 78}, {"Used MB", 74}, {"Free MB", 70}, {"Pri/Log", 87}});
    hdrPartitions->setGeometry(16, 92, 483, 18);
    lstPartitions = new TColumnList(this);
    lstPartitions->setObjectName("lstPartitions");
    lstPartitions->setGeometry(16, 110, 483, 100);
    const int columns[] = {4, 60, 178, 256, 330, 400};
    for (int i = 0; i < 6; ++i) lstPartitions->SetColPosition(i, columns[i]);
    lblAdvancedSettings = AddText("lblAdvancedSettings", "Settings for selected partition", 16, 218, 300, 16);
    chkAllowMove = new QCheckBox("&Allow wizard to move partition", this);
    chkAllowMove->setObjectName("chkAllowMove");
    chkAllowMove->setGeometry(24, 238, 260, 20);
    chkAllowResize = new QCheckBox("Allow wizard to r&esize partition", this);
    chkAllowResize->setObjectName("chkAllowResize");
    chkAllowResize->setGeometry(24, 260, 260, 20);
    lblRangePrompt = AddText("lblRangePrompt", "Valid range:", 40, 284, 140, 16);
    lblRange = AddText("lblRange", "", 180, 284, 200, 16);
    lblMinSizePrompt = AddText("lblMinSizePrompt", "Recommended Min. size:", 40, 306, 140, 16);
    edtMinSizeMB = new QLineEdit(this);
    edtMinSizeMB->setObjectName("edtMinSizeMB");
    edtMinSizeMB->setGeometry(180, 302, 80, 22);
    lblMinSizeMB = AddText("lblMinSizeMB", "MB", 266, 306, 30, 16);
    btnHints = Button(this, "btnHints", "&Hints", 418, 240);
    btnReset = Button(this, "btnReset", "&Reset", 418, 270);
    btnOk = Button(this, "btnOk", "&Close", 418, 300);
    // The signal also comes while the list is being cleared and filled, when a row need not match
    // a partition yet; filling_ holds it back.
    connect(lstPartitions, &QListWidget::currentRowChanged, this, [this] {
        if (!filling_) lstPartitionsClick();
    });
    // clicked is emitted for the user's action but not for setChecked, so lstPartitionsClick can
    // update the boxes without writing the marks again.
    connect(chkAllowMove, &QCheckBox::clicked, this, [this] { chkAllowMoveClick(); });
    connect(chkAllowResize, &QCheckBox::clicked, this, [this] { chkAllowResizeClick(); });
    // Emitted on Return and when the field loses the focus, so a typed size is stored without a
    // button of its own.
    connect(edtMinSizeMB, &QLineEdit::editingFinished, this, [this] { edtMinSizeMBExit(); });
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOK); });
    connect(btnHints, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, kAdvancedHelp); });
}

// The layout list is given back to the drive that made it, found again through the engine. There
// is none if the page was never activated.
TfrmAdvanced::~TfrmAdvanced() {
    if (layout_ && gVEngine)
        if (VDrive* d = gVEngine->GetDrive(static_cast<u32>(diskNumber - 1))) d->FreeLayoutList(layout_);
}

// Fills the list for a disk counted from 1 and selects the first row. It returns false if there is
// nothing to set, and the page should then not be shown.
bool TfrmAdvanced::FillPartitions(int disk) {
    diskNumber = disk;
    filling_ = true;
    lstPartitions->clear();
    VDrive* d = gVEngine ? gVEngine->GetDrive(static_cast<u32>(disk - 1)) : nullptr;
    // Stands in when the current interface object is not a VL_GUI, so the type names can be made
    // either way.
    VL_GUI fallback;
    auto* shown = dynamic_cast<VL_GUI*>(gCIUI);
    VL_GUI& gui = shown ? *shown : fallback;
    int index = 0;
    // index counts the skipped partitions too. The number kept with each row is therefore the
    // partition's position on the disk plus one, not its row, and this is what Selected relies on.
    for (VPartition* p = d ? d->First() : nullptr; p; p = p->Next(), ++index) {
        const char category = p->GetFSCategory();
        if (category == VCAT_FREE || category == VCAT_EXTENDED || !p->FS()) continue;
        const u32 used = p->FS()->GetUsedSectors();
        // Free space is shown as 0 if the used count reaches the size, because the unsigned
        // difference would otherwise wrap to a huge number.
        const std::string line = std::string(1, p->FS()->GetDriveLetter()) + ":|" + gui.GetPartTypeString(p, true) + "|" +
                                 Mb(p->Size()) + "|" + Mb(used) + "|" + Mb(p->Size() > used ? p->Size() - used : 0) + "|" +
                                 KindText(p->Kind());
        lstPartitions->Add(line, index + 1);
    }
    filling_ = false;
    if (lstPartitions->count() == 0) return false;
    lstPartitions->setCurrentRow(0);
    // Called directly as well, because setCurrentRow emits nothing if the row was already current.
    lstPartitionsClick();
    return true;
}

// Gives the file system of the selected row, or null if there is no row, engine or partition. The
// handlers return at once on null.
VFileSystem* TfrmAdvanced::Selected() const {
    const int row = lstPartitions->currentRow();
    if (row < 0 || !gVEngine) return nullptr;
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(diskNumber - 1));
    VPartition* p = d ? d->GetPartition(static_cast<s16>(lstPartitions->GetVal(row) - 1)) : nullptr;
    return p ? p->FS() : nullptr;
}

// Shows the stored mark of the selected partition. The handlers below call it after each change,
// so the controls always follow the mark and not the other way round.
void TfrmAdvanced::lstPartitionsClick() {
    VFileSystem* fs = Selected();
    if (!fs) return;
    const VDrive* d = gVEngine->GetDrive(static_cast<u32>(diskNumber - 1));
    VPartition* p = d->GetPartition(static_cast<s16>(lstPartitions->GetVal(lstPartitions->currentRow()) - 1));
    u32 minimum = 0;
    const u32 flags = fs->GetPlanMark(&minimum);
    chkAllowMove->setChecked(!(flags & VPLAN_NO_MOVE));
    chkAllowResize->setChecked(!(flags & VPLAN_NO_RESIZE));
    // The lowest size offered is the used space, but at least one cylinder and, for FAT32, at
    // least the floor.
    u32 lower = std::max(fs->GetUsedSectors(), d->CylinderSize());
    if (fs->GetFSType() == FS_FAT32) lower = std::max(lower, kFat32Floor);
    // The stored minimum is raised to the lower limit and then cut to the partition's size, for
    // display only. For FAT32 with 100000 sectors used, a minimum of 304800 and a size of 4000000,
    // the range reads 256.5-1953.1 and the field 256.5.
    const u32 shown = std::min(std::max(minimum, lower), p->Size());
    lblRange->setText(WizardMegabytes(lower) + "-" + WizardMegabytes(p->Size()) + " (MB)");
    edtMinSizeMB->setText(WizardMegabytes(shown));
    const bool resize = chkAllowResize->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lblRange, lblRangePrompt, lblMinSizePrompt, edtMinSizeMB, lblMinSizeMB})
        w->setEnabled(resize);
    QPalette pal = edtMinSizeMB->palette();
    pal.setColor(QPalette::Base, resize ? palette().color(QPalette::Base) : palette().color(QPalette::Disabled, QPalette::Text));
    edtMinSizeMB->setPalette(pal);
}

void TfrmAdvanced::chkAllowMoveClick() {
    VFileSystem* fs = Selected();
    if (!fs) return;
    u32 minimum = 0;
    const u32 flags = fs->GetPlanMark(&minimum);
    // Only the one flag changes; the other flags and the minimum are written back as they were
    // read, since SetPlanMark replaces the whole mark.
    fs->SetPlanMark(chkAllowMove->isChecked() ? flags & ~VPLAN_NO_MOVE : flags | VPLAN_NO_MOVE, minimum);
    lstPartitionsClick();
}

void TfrmAdvanced::chkAllowResizeClick() {
    VFileSystem* fs = Selected();
    if (!fs) return;
    u32 minimum = 0;
    const u32 flags = fs->GetPlanMark(&minimum);
    fs->SetPlanMark(chkAllowResize->isChecked() ? flags & ~VPLAN_NO_RESIZE : flags | VPLAN_NO_RESIZE, minimum);
    // The refresh also enables or disables the range and size fields, which have a meaning only
    // while resizing is allowed.
    lstPartitionsClick();
}

void TfrmAdvanced::edtMinSizeMBExit() {
    VFileSystem* fs = Selected();
    if (!fs) return;
    const std::string text = edtMinSizeMB->text().toStdString();
    u64 mb = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Only leading digits count, so "150.7" becomes 150 MB, or 307200 sectors. The cap keeps
        // the sector count within 32 bits, as in SizeTextSectors.
        mb = std::min<u64>(mb * 10 + u64(c - '0'), 0xFFFFFFFFu / kSectorsPerMB);
    }
    u32 minimum = 0;
    const u32 flags = fs->GetPlanMark(&minimum);
    fs->SetPlanMark(flags, static_cast<u32>(mb * kSectorsPerMB));
    lstPartitionsClick();
}

void TfrmAdvanced::btnResetClick() {
    // Any answer but yes leaves the marks untouched.
    if (Services().MessageBox("Confirm", "Reset all settings to default?", MsgButtons::yesNo, MsgIcon::question) !=
        MsgAnswer::yes)
        return;
    const VDrive* d = gVEngine->GetDrive(static_cast<u32>(diskNumber - 1));
    // Goes through the listed rows only; free space and extended partitions have no settings here.
    for (int row = 0; row < lstPartitions->count(); ++row)
        if (VPartition* p = d->GetPartition(static_cast<s16>(lstPartitions->GetVal(row) - 1))) SetDefaultPlanMark(p, false);
    lstPartitionsClick();
}

void TfrmAdvanced::FormActivate() {
    if (!allowMoveShown) chkAllowMove->hide();
    VDrive* d = gVEngine ? gVEngine->GetDrive(static_cast<u32>(diskNumber - 1)) : nullptr;
    // Activation can happen more than once, but the map and its layout list are made a single
    // time.
    if (d && !driveMap) {
        // Known only once built: building lets other events run.
        auto* map = new TDriveMap(pnlCurrent);
        map->DriveIndex = diskNumber - 1;
        // Kept in a member because the map only points to it and the destructor has to free it.
        layout_ = d->CreateLayoutList();
        map->LayoutList = layout_;
        map->Build();
        driveMap = map;
    }
    lstPartitions->setFocus();
}

// Makes a new page on each call and stores it through the reference, so the caller's pointer is
// replaced together with the deleted page. As a child of the wizard, the last page goes when the
// wizard does. disk counts from 1.
void RunAdvancedPage(TfrmBaseWizard& wizard, TfrmAdvanced*& page, int disk, bool allowMove) {
    delete page;
    page = new TfrmAdvanced(&wizard);
    // Although it has a parent, the page becomes a window of its own and is not drawn inside the
    // wizard.
    page->setWindowFlags(Qt::Dialog);
    page->lblPageHeader->setText(QString("Advanced options for disk %1").arg(disk));
    // Has to be set before the page runs, because FormActivate reads it to decide whether the move
    // box is hidden.
    page->allowMoveShown = allowMove ? 1 : 0;
    if (!page->FillPartitions(disk)) {
        Services().MessageBox("Ardentix", "There are no partitions on selected drive", MsgButtons::ok, MsgIcon::information);
        return;
    }
    const QRect frame = wizard.geometry();
    // Centres the page over the wizard: at 532 by 355 against 515 by 352, it sits 8 pixels in and
    // 1 down.
    page->move(frame.x() + (frame.width() - page->width()) / 2, frame.y() + (frame.height() - page->height()) / 2);
    Services().RunModal(*page);
}
