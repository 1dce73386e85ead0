/*
 * Shows what is known about a partition on tabbed pages and completes the figures when the dialog
 * is first activated. The constructor builds the six pages, hides those that don't fit the kind of
 * record and fills the rest with the data at hand. FormActivate then runs the command with a
 * temporary bridge installed in the global ui pointer, and fills the pages again unless cancelFlag
 * was set meanwhile. Labels are filled by object name, so the names given when the pages are built
 * must match those the text functions produce.
 */
#include "uiforms/dlginfo.h"

#include <memory>

#include "uiforms/appsetup.h"
#include "uiforms/chkbridge.h"
#include "uiforms/dialogparts.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/columnlist.h"
#include "vmodel/ci_ui.h"

namespace {

constexpr int kCaption = 543, kClose = 555, kClusterMessage = 537;

// Ties a page to its help number. The page is a pointer to member because the widgets exist only
// once a dialog has been constructed.
struct TabHelp {
    QWidget* TdlgInfo::*page;
    int help;
};
// The order here differs from that of the tabs (NTFS comes before HPFS), so an entry has to be
// found by its page and not by tab index.
constexpr TabHelp kTabHelp[] = {{&TdlgInfo::tabDiskUsage, 201}, {&TdlgInfo::tabClusterWaste, 202},
                                {&TdlgInfo::tabPartInfo, 203},  {&TdlgInfo::tabFATInfo, 204},
                                {&TdlgInfo::tabNTFSInfo, 205},  {&TdlgInfo::tabHPFSInfo, 206}};

}  // namespace

TdlgInfo::TdlgInfo(QWidget* owner) : TOperationDialog(owner, 203) {
    setObjectName("TdlgInfo");
    setFixedSize(427, 393);
    setWindowTitle("Partition Information");
    tabControl = new QTabWidget(this);
    tabControl->setObjectName("tabControl");
    tabControl->setGeometry(4, 4, 419, 346);
    // Takes the member by reference, so the tab pointer is set before the matching Build method
    // uses it as parent. The tab control becomes the page's owner through addTab.
    auto page = [this](QWidget*& tab, const char* name, const char* text) {
        tab = new QWidget;
        tab->setObjectName(name);
        tabControl->addTab(tab, text);
    };
    page(tabDiskUsage, "tabDiskUsage", "Disk Usage");
    page(tabClusterWaste, "tabClusterWaste", "Cluster Waste");
    page(tabPartInfo, "tabPartInfo", "Partition Info");
    page(tabFATInfo, "tabFATInfo", "FAT Info");
    page(tabHPFSInfo, "tabHPFSInfo", "HPFS Info");
    page(tabNTFSInfo, "tabNTFSInfo", "NTFS Info");
    BuildDiskUsage();
    BuildClusterWaste();
    BuildPartInfo();
    BuildFatInfo();
    BuildHpfsInfo();
    BuildNtfsInfo();

    lblStatus = new QLabel("Getting additional information", this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setGeometry(8, 354, 220, 16);
    progBar = new TProgBar(this);
    progBar->setObjectName("progBar");
    progBar->setGeometry(8, 371, 220, 16);
    progBar->SetForeColor(QColor(0, 0, 128));
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 250, 360);
    btnCancel->setDefault(true);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 338, 360);
    btnOK = DialogButton(this, "btnOK", "&OK", 162, 360);
    // OK stays hidden in this dialog; btnCancel is the default button and later gets the close
    // text.
    btnOK->hide();
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });
    connect(tabControl, &QTabWidget::currentChanged, this, [this] { tabControlChange(); });
    // Without a command the dialog keeps its controls but has no values, and the six tabs stay
    // visible.
    if (!cmd_) return;

    if (gCIUI) setWindowTitle(Text(kCaption) + AnsiText(gCIUI->GetPartNameString(cmd_->GetPartition())));
    // The pages the record's kind has; the first shown is the one to open.
    std::vector<QWidget*> shown;
    // The first entry matters as well as the set: INFO_FAT opens on Disk Usage, while an unlisted
    // kind shows and opens Partition Info alone.
    switch (cmd_->info.kind) {
        case INFO_FAT: shown = {tabDiskUsage, tabClusterWaste, tabPartInfo, tabFATInfo}; break;
        case INFO_HPFS: shown = {tabDiskUsage, tabPartInfo, tabHPFSInfo}; break;
        case INFO_NTFS: shown = {tabDiskUsage, tabPartInfo, tabNTFSInfo}; break;
        default: shown = {tabPartInfo}; break;
    }
    for (int i = 0; i < tabControl->count(); ++i)
        tabControl->setTabVisible(i, std::find(shown.begin(), shown.end(), tabControl->widget(i)) != shown.end());
    {
        // The signal is held back here and the handler called by hand below. That sets the help
        // number even if the wanted page is already current, in which case Qt would send no
        // signal.
        const QSignalBlocker quiet(tabControl);
        tabControl->setCurrentWidget(shown.front());
    }
    tabControlChange();
    mmoClustMsg->clear();
    mmoClustMsg->setPlainText(Text(kClusterMessage));
    FillPages();
}

// If no entry matches the current page, helpContext keeps its former value.
void TdlgInfo::tabControlChange() {
    for (const TabHelp& t : kTabHelp)
        if (tabControl->currentWidget() == this->*t.page) helpContext = t.help;
}

void TdlgInfo::btnCancelClick() {
    cancelFlag = true;
    SetModalResult(mrCancel);
}

// The work is done once per dialog. The flag is set before the calls below, so another activation
// that arrives while they run returns at once.
void TdlgInfo::FormActivate() {
    if (activated_ || !cmd_) return;
    activated_ = true;
    Services().ProcessMessages();
    // The new bridge takes over the preferences of the current one, or null if there is none. It
    // must stay alive for the whole of Run, as ui points to it.
    auto bridge = std::make_unique<VLCPPB_INFBRIDGE>(ui ? ui->preferences : nullptr);
    UIBRIDGE* old = ui;
    ui = bridge.get();
    bridge->dialog = this;
    cmd_->Run();
    lblStatus->hide();
    progBar->hide();
    btnCancel->setEnabled(true);
    btnCancel->setText(Text(kClose));
    // After a cancel the pages keep the texts from the constructor, as the run may have left its
    // figures incomplete.
    if (!cancelFlag) FillPages();
    // The old pointer goes back before the bridge is destroyed, so ui doesn't point to a dead
    // object.
    ui = old;
    bridge.reset();
    analysed_ = true;
    // A cancel closes the dialog now that the analysis has returned.
    if (cancelFlag) SetModalResult(mrCancel);
}

// Can be called repeatedly: the constructor calls it before the analysis and FormActivate after
// it. Each call starts from an empty set of texts and overwrites the labels those texts name.
void TdlgInfo::FillPages() {
    if (!cmd_) return;
    VL_GUI gui(CurrentNumberLocale());
    LabelTexts texts;
    // Asks whether the tab is offered, not whether the page is on screen, so pages behind the
    // current one are filled too.
    auto visible = [this](QWidget* tab) { return tabControl->isTabVisible(tabControl->indexOf(tab)); };
    if (visible(tabPartInfo)) PartitionInfoTexts(*cmd_, gui, texts);
    if (visible(tabDiskUsage)) DiskUsageTexts(*cmd_, gui, texts);
    if (visible(tabClusterWaste)) ClusterWasteTexts(*cmd_, gui, texts);
    if (visible(tabFATInfo)) FatInfoTexts(*cmd_, gui, texts);
    if (visible(tabHPFSInfo)) HpfsInfoTexts(*cmd_, gui, texts);
    if (visible(tabNTFSInfo)) NtfsInfoTexts(*cmd_, gui, texts);
    // A name without a matching label is passed over silently, so a misspelt name shows as a value
    // that stays blank.
    for (const auto& [name, text] : texts)
        if (auto* label = findChild<QLabel*>(QString::fromStdString(name))) label->setText(AnsiText(text));

    if (visible(tabDiskUsage)) {
        for (int i = 0; i < 3; ++i) pctUsagePie->SetValue(i, static_cast<u32>(cmd_->percent[i]));
        // The chart's own values of the other five slices would show as slices.
        for (int i = 3; i < 8; ++i) pctUsagePie->SetValue(i, 0);
    }
    if (visible(tabClusterWaste)) {
        // The split is worked out for the width the panel can use, so wasteWidth can go straight
        // to SetRightWidth.
        const WasteBar bar = ClusterWasteBar(*cmd_, pnlBarArea->UsableWidth());
        pnlDataPerc->setText(AnsiText(bar.dataText));
        pnlWastedPerc->setText(AnsiText(bar.wasteText));
        pnlBarArea->SetRightWidth(bar.wasteWidth);
        pnlDataPerc->SetColor(bar.dataBlue ? QColor(0, 0, 255) : QColor(255, 255, 255));
        pnlWastedPerc->SetColor(bar.wasteWhite ? QColor(255, 255, 255) : QColor(0, 255, 255));
    }
}

// An unknown name gives an empty string, which the caller can't tell from a label that is still
// blank.
QString TdlgInfo::LabelText(const char* name) const {
    auto* label = findChild<QLabel*>(name);
    return label ? label->text() : QString();
}
