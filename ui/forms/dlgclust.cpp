/*
 * Shows used and wasted space for eight cluster sizes on the selected partition and lets the user
 * pick a new one. The constructor builds every widget first and then creates the resize command,
 * which supplies the figures and the sizes on offer. A choice in the combo box goes to the
 * command, and UpdateControls reads the outcome back from it; OK applies it. If the command finds
 * no usable selection, cmd_ stays null, error_ holds the reason and the handlers do nothing.
 */
#include "uiforms/dlgclust.h"

#include <QFrame>

#include "core/prefs.h"
#include "uiforms/appsetup.h"
#include "uiforms/dialogparts.h"
#include "uiforms/uiservices.h"
#include "uiforms/vlcppb_bridge.h"
#include "uiwidgets/columnlist.h"
#include "uilogic/columns.h"
#include "uilogic/vl_gui.h"
#include "vmodel/ci_ui.h"

namespace {

constexpr int kHelp = 94, kCurrentMB = 108, kNewMB = 107, kNotAllowed = 109;
constexpr int kRowTop = 28, kRowStep = 24, kBarLeft = 66, kBarWidth = 190, kBevel = 2;
// Names go into the widgets' object names and texts are what the user reads. Both arrays must keep
// the order of the sizes computed in BuildRows.
constexpr const char* kRowNames[CLUSTER_ROWS] = {"512", "1K", "2K", "4K", "8K", "16K", "32K", "64K"};
constexpr const char* kRowTexts[CLUSTER_ROWS] = {"512", "1 K", "2 K", "4 K", "8 K", "16 K", "32 K", "64 K"};

// Without a bridge or its preferences the answer is no.
bool Allow64K() { return ui && ui->preferences && ui->preferences->GetAllow64KClusters(); }

}  // namespace

TdlgClustAnalysis::TdlgClustAnalysis(QWidget* owner) : TlngForm(owner) {
    setObjectName("TdlgClustAnalysis");
    setFixedSize(470, 320);
    setWindowTitle("Resize Clusters");
    helpContext = kHelp;
    Services().SetWaitCursor(false);
    BuildRows();
    btnOK = DialogButton(this, "btnOK", "&OK", 206, 286);
    btnOK->setDefault(true);
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 294, 286);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 382, 286);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });
    connect(cbxClustSize, &QComboBox::activated, this, [this] { cbxClustSizeChange(); });

    cmd_ = std::make_unique<CI_RESIZE>(CI_KIND_CLUSTER_ANALYSIS);
    // A NoSelection value of 1 is reported as error 991, and other nonzero values are passed on as
    // they are. The widgets already exist at this point, so the early return leaves a complete
    // window, though with no sizes to choose from.
    if (cmd_->NoSelection()) {
        error_ = cmd_->NoSelection() == 1 ? 991 : static_cast<KXRESULT>(cmd_->NoSelection());
        cmd_.reset();
        return;
    }
    if (gCIUI) setWindowTitle(windowTitle() + " - " + AnsiText(gCIUI->GetPartNameString(cmd_->GetPartition())));
    const VL_GUI gui(CurrentNumberLocale());
    lblCurPartSizeVal->setText(AnsiText(gui.GetSizeString(cmd_->GetOriginalSizeMB(), true) + GetString(kCurrentMB)));
    lblCurClustSizeVal->setText(AnsiText(CurrentClusterText(cmd_->GetClusterSize())));
    cbxClustSize->clear();
    // The first bar's usable width serves for all rows because BuildRows gives every bar the same
    // size.
    for (const ClusterRow& r : ClusterRows(*cmd_, Allow64K(), bars[0]->UsableWidth(), gui)) {
        // A size that is not offered stays out of the combo box, and its bar remains disabled.
        if (!r.offered) continue;
        // The size in bytes is stored as the entry's value, which cbxClustSizeChange later hands
        // to the command.
        cbxClustSize->Add(r.itemText, static_cast<int>(r.bytes));
        for (int i = 0; i < CLUSTER_ROWS; ++i)
            if (sizes[i] == r.bytes) bars[i]->setEnabled(true);
    }
    FillBars();
    UpdateControls();
}

void TdlgClustAnalysis::BuildRows() {
    PlainLabel(this, "lblClustSize", "Cluster Size", QRect(8, 8, 72, 16));
    lpnUsed = new TLegendPanel(this);
    lpnUsed->setObjectName("lpnUsed");
    lpnUsed->Color = QColor(0, 0, 255);
    // Clear of the column's caption to its left.
    lpnUsed->setGeometry(kBarLeft + 14, 10, 12, 12);
    PlainLabel(this, "lblUsed", "Used", QRect(kBarLeft + 30, 8, 40, 16));
    PlainLabel(this, "lblWasted", "Wasted", QRect(kBarLeft + kBarWidth - 72, 8, 54, 16), true);
    lpnWasted = new TLegendPanel(this);
    lpnWasted->setObjectName("lpnWasted");
    lpnWasted->Color = QColor(0, 255, 255);
    // The legend square starts at 66 + 190 - 14 = 242 and ends at 254, just inside the bars' right
    // edge at 256.
    lpnWasted->setGeometry(kBarLeft + kBarWidth - 14, 10, 12, 12);
    PlainLabel(this, "lblWastedMB", "Wasted", QRect(262, 8, 68, 16), true);
    PlainLabel(this, "lblPartSize", "Notes", QRect(340, 8, 125, 16));
    for (int i = 0; i < CLUSTER_ROWS; ++i) {
        const int y = kRowTop + i * kRowStep;
        const QString n = kRowNames[i];
        // Each row doubles the one before: row 0 is 512, row 3 is 4096 and row 7 is 65536 bytes.
        sizes[i] = 512u << i;
        PlainLabel(this, "lbl" + n, kRowTexts[i], QRect(8, y + 2, 52, 16));
        bars[i] = new TBarPanel(this, kBevel, true);
        bars[i]->setObjectName("pnl" + n + "Bar");
        bars[i]->setGeometry(kBarLeft, y, kBarWidth, 20);
        // Rows start out disabled with the kNotAllowed note. The constructor enables the offered
        // ones, and FillBars replaces the notes.
        bars[i]->setEnabled(false);
        // These pointers refer to parts the bar already has; they are kept so that FillBars can
        // reach them by row.
        usedParts[i] = bars[i]->fill;
        usedParts[i]->setObjectName("pnl" + n + "BarUsed");
        usedParts[i]->SetColor(QColor(0, 0, 255));
        wasteParts[i] = bars[i]->right;
        wasteParts[i]->setObjectName("pnl" + n + "BarWaste");
        wasteParts[i]->SetColor(QColor(0, 255, 255));
        wastedLabels[i] = PlainLabel(this, "lblWasted" + n, QString(), QRect(262, y + 2, 68, 16), true);
        notesLabels[i] = PlainLabel(this, "lblPartSize" + n, Text(kNotAllowed), QRect(340, y + 2, 125, 16));
    }
    // The lower block begins under the last row, at 28 + 8 * 24 + 8 = 228, so it moves down if
    // rows are added.
    const int y = kRowTop + CLUSTER_ROWS * kRowStep + 8;
    PlainLabel(this, "lblCurClustSize", "Current cluster size:", QRect(8, y, 128, 16));
    lblCurClustSizeVal = PlainLabel(this, "lblCurClustSizeVal", QString(), QRect(138, y, 90, 16));
    PlainLabel(this, "lblCurPartSize", "Current partition size:", QRect(8, y + 24, 128, 16));
    lblCurPartSizeVal = PlainLabel(this, "lblCurPartSizeVal", QString(), QRect(138, y + 24, 90, 16));
    PlainLabel(this, "lblNewClustSize", "New cluster size:", QRect(240, y, 108, 16));
    cbxClustSize = new TComboBoxInt(this);
    cbxClustSize->setObjectName("cbxClustSize");
    cbxClustSize->setGeometry(350, y - 3, 112, 22);
    PlainLabel(this, "lblNewPartSize", "New partition size:", QRect(240, y + 24, 108, 16));
    lblNewPartSizeVal = PlainLabel(this, "lblNewPartSizeVal", QString(), QRect(350, y + 24, 112, 16));
    auto* separator = new QFrame(this);
    separator->setObjectName("pnlSeparator");
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator->setGeometry(8, 278, 454, 2);
}

// Rows are matched by index here, so ClusterRows has to return at least CLUSTER_ROWS entries in
// the order of sizes. Rows that are not offered are filled in too, with their own notes.
void TdlgClustAnalysis::FillBars() {
    if (!cmd_) return;
    const VL_GUI gui(CurrentNumberLocale());
    const auto rows = ClusterRows(*cmd_, Allow64K(), bars[0]->UsableWidth(), gui);
    for (int i = 0; i < CLUSTER_ROWS; ++i) {
        const ClusterRow& r = rows[i];
        usedParts[i]->setText(AnsiText(r.usedText));
        wasteParts[i]->setText(AnsiText(r.wasteText));
        // A row without data gets a white waste part instead of the legend's cyan, so it does not
        // read as wasted space.
        wasteParts[i]->SetColor(r.noData ? QColor(255, 255, 255) : QColor(0, 255, 255));
        bars[i]->SetRightWidth(r.wasteWidth);
        wastedLabels[i]->setText(AnsiText(r.wastedMB));
        notesLabels[i]->setText(AnsiText(r.notes));
    }
}

// Brings the combo box and the new partition size in line with the command, which has the final
// say on the cluster size. Setting the index here does not call cbxClustSizeChange again, because
// the activated signal is sent only for a choice by the user.
void TdlgClustAnalysis::UpdateControls() {
    if (!cmd_) return;
    for (int i = 0; i < cbxClustSize->count(); ++i)
        if (cbxClustSize->GetVal(i) == static_cast<int>(cmd_->GetClusterSize()) && cbxClustSize->currentIndex() != i)
            cbxClustSize->setCurrentIndex(i);
    const VL_GUI gui(CurrentNumberLocale());
    lblNewPartSizeVal->setText(AnsiText(gui.GetSizeString(cmd_->GetSizeMB(), true) + GetString(kNewMB)));
}

void TdlgClustAnalysis::cbxClustSizeChange() {
    // An empty combo box, or one with nothing selected, has an index of -1 and leaves the command
    // alone.
    if (!cmd_ || cbxClustSize->currentIndex() < 0) return;
    cmd_->SetClusterSize(static_cast<u32>(cbxClustSize->GetVal(LIST_SELECTED)));
    // The partition size is read again after the change, since the command may hold a different
    // one for the new cluster size.
    UpdateControls();
}

void TdlgClustAnalysis::btnOKClick() {
    if (!cmd_) return;
    // The request to report freed space is made before Apply runs, and only for a changed cluster
    // size. With a different kind of bridge the cast gives null and the request is skipped, but
    // the command is still applied.
    if (cmd_->ClusterSizeChanged())
        if (auto* bridge = dynamic_cast<VLCPPB_UIBRIDGE*>(ui)) bridge->SetReportFreedSpace(true);
    ApplyOutOfSight(*this, [this] { return cmd_->Apply(); });
}
