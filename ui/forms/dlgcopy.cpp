/*
 * Runs the dialog that picks where a partition is copied to: a drive from the combo box, then a
 * partition from the list or the disk map. The command holds the choice, while list and map show
 * it. Choosing another drive passes it to the command and rebuilds both; a click or arrow key in
 * the list ends in PanelSelected, which records the line as target and marks its block. A
 * partition's index on its drive serves as list line and block tag alike, so both must keep the
 * same order. OK is enabled only while the command has a target.
 */
#include "uiforms/dlgcopy.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "model/textformat.h"
#include "uiforms/dialogparts.h"
#include "uiforms/resources.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/classic.h"
#include "vmodel/ci_ui.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kHelp = 77, kDisk = 135, kMB = 143, kCheckFailed = 133, kTableError = 144;

struct Section {
    const char* text;
    int width;
};
// The last section is far wider than the 380-pixel list, so the heading has no empty end.
constexpr Section kSections[] = {{"Volume", 136}, {"Type", 125}, {"Size MB", 10000}};
// Starts of the list's columns. The second and third lie one pixel before their sections: 136
// gives 135, and 136 + 125 gives 260.
constexpr int kColumns[] = {0, 135, 260, 345, 1000};

// Every disk of the list with the drive picture before its text.
class DiskItemDelegate : public QStyledItemDelegate {
public:
    explicit DiskItemDelegate(QObject* parent) : QStyledItemDelegate(parent), glyph_(ResourceBitmap("DRIVE")) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QRect r = option.rect;
        p->fillRect(r, selected ? classic::kHighlight : classic::kWindow);
        p->drawPixmap(r.left() + 2, r.top() + (r.height() - glyph_.height()) / 2, glyph_);
        p->setPen(selected ? classic::kHighlightText : classic::kWindowText);
        // drawText wants the baseline, so the text is centred by the height of "hg", which has
        // both an ascender and a descender, and then lowered by the font's ascent.
        const int textHeight = p->fontMetrics().boundingRect("hg").height();
        p->drawText(r.left() + 2 + glyph_.width() + 5, r.top() + (r.height() - textHeight) / 2 + p->fontMetrics().ascent(),
                    index.data().toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        // The extra 7 pixels are the 2 before the picture and the 5 after it, as in paint.
        return {QStyledItemDelegate::sizeHint(o, i).width() + glyph_.width() + 7, 16};
    }

private:
    QPixmap glyph_;
};

}  // namespace

TdlgCopy::TdlgCopy(QWidget* owner) : TOperationDialog(owner, kHelp) {
    setObjectName("TdlgCopy");
    setFixedSize(420, 378);
    setWindowTitle(QString("Copy Partition") + QChar(0x00A0));
    Services().SetWaitCursor(false);
    PlainLabel(this, "lblSrcPart", "Source Partition:", QRect(10, 10, 100, 16));
    lblSrcPartVal = PlainLabel(this, "lblSrcPartVal", QString(), QRect(112, 10, 300, 16));
    grpPartitions = new QGroupBox("Select Destination:", this);
    grpPartitions->setObjectName("grpPartitions");
    grpPartitions->setGeometry(8, 32, 404, 302);
    PlainLabel(grpPartitions, "lblPhysicalDrives", "Physical Drives:", QRect(12, 26, 100, 16));
    cbxDrives = new QComboBox(grpPartitions);
    cbxDrives->setObjectName("cbxDrives");
    cbxDrives->setGeometry(114, 22, 180, 22);
    cbxDrives->setItemDelegate(new DiskItemDelegate(cbxDrives));

    auto* map = new QFrame(grpPartitions);
    map->setObjectName("pnlDiskMap");
    map->setFrameStyle(QFrame::NoFrame);
    map->setGeometry(12, 54, 380, 70);
    pnlDiskMap = map;
    pnlDiskMapBase = new QWidget(pnlDiskMap);
    pnlDiskMapBase->setObjectName("pnlDiskMapBase");
    pnlDiskMapBase->setGeometry(1, 1, 378, 68);

    pnlPartList = new QWidget(grpPartitions);
    pnlPartList->setObjectName("pnlPartList");
    pnlPartList->setGeometry(12, 134, 380, 156);
    auto* model = new QStandardItemModel(0, 3, pnlPartList);
    for (int i = 0; i < 3; ++i) model->setHorizontalHeaderItem(i, new QStandardItem(kSections[i].text));
    hdrPartList = new QHeaderView(Qt::Horizontal, pnlPartList);
    hdrPartList->setObjectName("hdrPartList");
    hdrPartList->setModel(model);
    hdrPartList->setSectionsClickable(false);
    hdrPartList->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hdrPartList->setMinimumSectionSize(10);
    for (int i = 0; i < 3; ++i) hdrPartList->resizeSection(i, kSections[i].width);
    hdrPartList->setGeometry(0, 0, 380, 18);
    lbxPartList = new TColumnList(pnlPartList);
    lbxPartList->setObjectName("lbxPartList");
    lbxPartList->setGeometry(0, 18, 380, 138);
    lbxPartList->ClipTextToCols = true;
    lbxPartList->AllowDisabledLines = true;
    lbxPartList->SetDisColor(classic::kButtonShadow);
    for (int i = 0; i < 5; ++i) lbxPartList->SetColPosition(i, kColumns[i]);
    for (int i : {2, 3, 4}) lbxPartList->SetColAlign(i, claRight);
    // The filter sees keys before the list does, and follows the list's focus for the frame of the
    // map.
    lbxPartList->installEventFilter(this);
    connect(lbxPartList, &QListWidget::itemClicked, this, [this] { lbxPartListClick(); });
    // Connected after the sections have their first widths, so that those do not move the columns
    // set from kColumns.
    connect(hdrPartList, &QHeaderView::sectionResized, this, [this] { hdrPartListSectionResize(); });
    // This signal comes only from the user's choice, so filling the box does not set the drive
    // again.
    connect(cbxDrives, &QComboBox::activated, this, [this] { cbxDrivesChange(); });

    btnOK = DialogButton(this, "btnOK", "&OK", 156, 344);
    btnOK->setDefault(true);
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 244, 344);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 332, 344);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });
    if (!cmd_) return;

    // A plain label shows an ampersand as it is.
    lblSrcPartVal->setText(AnsiText(cmd_->GetSourceName()));
    FillDriveList();
    BuildDiskMap();
    EnableTarget();
}

void TdlgCopy::FillDriveList() {
    cbxDrives->clear();
    if (!gVEngine) return;
    for (u16 i = 0; i < gVEngine->GetDriveCount(); ++i) {
        const VGeometry& g = gVEngine->GetDrive(i)->geometry;
        // 2048 sectors of 512 bytes make one MB, and the division drops the rest: 1024 cylinders,
        // 255 heads and 63 sectors give 16450560 sectors, shown as 8032. The first factor is
        // widened so that the product is formed in 64 bits.
        const u64 mb = u64{g.cylinders} * g.heads * g.sectorsPerTrack / 2048;
        // The text counts disks from 1, while the row stays the drive's index, on which
        // cbxDrivesChange relies.
        cbxDrives->addItem(AnsiText(GetString(kDisk) + std::to_string(i + 1) + " - " + std::to_string(mb) + GetString(kMB)));
    }
    cbxDrives->setCurrentIndex(cmd_ ? cmd_->GetTargetDrive() : 0);
}

// A copy the user chose must be one that can be queued: without a region
// that holds it there is nothing to confirm.
void TdlgCopy::EnableTarget() {
    const bool target = cmd_ && cmd_->GetTargetIndex() != CI_NO_TARGET;
    btnOK->setEnabled(target);
    lbxPartList->setEnabled(target);
}

void TdlgCopy::cbxDrivesChange() {
    // Picking the drive that is already the target changes nothing, so the chosen partition and
    // the map stay as they are.
    if (!cmd_ || cbxDrives->currentIndex() == cmd_->GetTargetDrive()) return;
    cmd_->SetTargetDrive(cbxDrives->currentIndex());
    EnableTarget();
    BuildDiskMap();
}

// Builds one list line with its fields parted by "|": volume, type and size. A logical partition
// is indented by four spaces, so one with letter D starts "    D:" followed by its label. A file
// system with an error code gives the error text instead of the fields, and one that failed its
// check shows that in the type field and leaves the size blank.
std::string TdlgCopy::GetPartListText(VPartition* p) const {
    VFileSystem* fs = p->FS();
    if (KXRESULT e = fs->GetErrorCode()) return kxFormatText(GetStringText(kTableError), {static_cast<u32>(e)});
    std::string line = p->Kind() == VPART_LOGICAL ? "    " : "";
    line += std::string(1, fs->GetDriveLetter()) + ":" + PartitionLabel(p);
    if (fs->CheckFailed()) return line + "|" + GetString(kCheckFailed) + "| ";
    VL_GUI fallback;
    auto* shown = dynamic_cast<VL_GUI*>(gCIUI);
    VL_GUI& gui = shown ? *shown : fallback;
    return line + "|" + gui.GetPartTypeString(p, true) + "|" + gui.GetSizeString(SectorsToMB(p->Size()), true);
}

void TdlgCopy::lbxPartListClick() {
    if (!cmd_) return;
    const int line = lbxPartList->currentRow();
    // The value 0 marks a line that BuildDiskMap found unable to hold the copy. The command then
    // searches from that line in the direction of travel; if it finds nothing, the row stays and
    // PanelSelected turns its block down.
    if (line >= 0 && lbxPartList->GetVal(line) == 0) {
        const int found = backwards ? cmd_->FindTargetBackward(cmd_->GetTargetDrive(), line)
                                    : cmd_->FindTargetForward(cmd_->GetTargetDrive(), line);
        if (found != CI_NO_TARGET) lbxPartList->setCurrentRow(found);
    }
    // Cleared after each use, so that a later mouse click searches forward again.
    backwards = 0;
    PanelSelected(PanelForLine(lbxPartList->currentRow()));
}

// Moves the row and wraps at both ends: among 4 lines, Up from 0 goes to 3 and Down from 3 goes to
// 0. With no current row (-1), Up takes the last line and Down the first.
bool TdlgCopy::lbxPartListKeyDown(int key) {
    const int n = lbxPartList->count();
    if (n == 0) return false;
    const int row = lbxPartList->currentRow();
    if (key == Qt::Key_Up || key == Qt::Key_Left) {
        backwards = 1;
        lbxPartList->setCurrentRow(row <= 0 ? n - 1 : row - 1);
    } else if (key == Qt::Key_Down || key == Qt::Key_Right) {
        lbxPartList->setCurrentRow(row >= n - 1 ? 0 : row + 1);
    } else {
        return false;
    }
    // Setting the row from code raises no click, so the choice is passed on by hand.
    lbxPartListClick();
    return true;
}

bool TdlgCopy::eventFilter(QObject* watched, QEvent* e) {
    if (watched == lbxPartList) {
        // A handled key ends here; otherwise the list would move its own row a second time.
        if (e->type() == QEvent::KeyPress && lbxPartListKeyDown(static_cast<QKeyEvent*>(e)->key())) return true;
        // The map is framed while the list has the focus.
        if (e->type() == QEvent::FocusIn) static_cast<QFrame*>(pnlDiskMap)->setFrameStyle(QFrame::Box | QFrame::Plain);
        if (e->type() == QEvent::FocusOut) static_cast<QFrame*>(pnlDiskMap)->setFrameStyle(QFrame::NoFrame);
    }
    return TOperationDialog::eventFilter(watched, e);
}

// Keeps the columns under their headings while a section is dragged. Only the first three columns
// follow; the two further positions from kColumns stay as set.
void TdlgCopy::hdrPartListSectionResize() {
    for (int i = 0; i < hdrPartList->count(); ++i) {
        const int left = hdrPartList->sectionPosition(i);
        lbxPartList->SetColPosition(i, i == 0 ? left : left - 1);
    }
    lbxPartList->viewport()->update();
}

void TdlgCopy::btnOKClick() {
    if (!cmd_) return;
    ApplyOutOfSight(*this, [this] { return cmd_->Apply(); });
}
