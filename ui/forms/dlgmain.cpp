/*
 * Builds the main window, starts the disk engine behind it and takes both down again. The
 * constructor creates the widgets first, because FormCreate then fills and enables them.
 * FormCreate brings up the engine, the UI bridge and the first disk's display in that order; a
 * failed batch builder or load sets terminated_ and returns early. The engine, bridge and display
 * helper are owned here but also published through gVEngine, ui and gCIUI, which the destructor
 * clears.
 */
#include "uiforms/dlgmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include "engine/bootman.h"
#include "engine/enapi.h"
#include "model/errortable.h"
#include "model/textformat.h"
#include "uiforms/appsetup.h"
#include "uiforms/dialogmaker.h"
#include "uiforms/dlgclust.h"
#include "uiforms/dlgcopy.h"
#include "uiforms/dlginfo.h"
#include "uiforms/dlgprefs.h"
#include "uiforms/dlgsmall.h"
#include "uiforms/resources.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "vmodel/ci_ui.h"
#include "vmodel/commands.h"
#include "vmodel/vengine.h"
#include "win32/system.h"
#include "win32/user.h"

TdlgSplash* gSplash = nullptr;

namespace {

constexpr int kCaption = 614, kInitFailed = 633, kError = 622, kReadPrefsFailed = 772, kErrorCaption = 621,
              kLetterConflict = 856, kLetterConflictCaption = 47, kCheckDisk = 803, kCheckDiskPup = 802,
              kCheckDiskHint = 773, kCheckDiskHintPup = 774, kTitle = 926, kTitle2 = 1092;

}  // namespace

TdlgMain::TdlgMain(const std::vector<std::string>& args) : args_(args) {
    setObjectName("dlgMain");
    // The key is the handler name that OpenRegistered looks up, so both spellings must agree; a
    // name that is not found ends in an error instead of a dialog.
    RegisterOperationDialog("mnuCopyClick", MakeDialog<TdlgCopy>);
    RegisterOperationDialog("mnuInfoClick", MakeDialog<TdlgInfo>);
    RegisterOperationDialog("mnuClustAnalyzerClick", MakeDialog<TdlgClustAnalysis>);
    RegisterOperationDialog("mnuModifyPrefsClick", MakeDialog<TdlgPrefs>);
    BuildLayout();
    BuildMenus();
    BuildToolbar();
    BuildBottom();
    RegisterDialogs();
    FormCreate(args);
}

TdlgMain::~TdlgMain() {
    if (windowHandle_) win32::UnregisterTopWindow(windowHandle_);
    // Cleared only while it still points at this window's bridge, so a bridge set from elsewhere
    // stays in place.
    if (ui == bridge_.get()) ui = nullptr;
    gCIUI = nullptr;
    holder_.reset();
    gui_.reset();
    // Emptied before engine_ goes, so that the global does not point at an engine being destroyed.
    // holder_ and gui_ are released earlier, while the engine still exists.
    if (gVEngine == engine_.get()) gVEngine = nullptr;
    engine_.reset();
    bridge_.reset();
}

void TdlgMain::FormCreate(const std::vector<std::string>& args) {
    // The program's folder from its own module, not from what started it.
    char module[260] = {};
    GetModuleFileNameA(nullptr, module, sizeof module);
    std::string exe = module[0] ? module : "C:\\ARDENTIX\\ardentix.exe";
    // Split at the last backslash: C:\ARDENTIX\ardentix.exe gives the folder C:\ARDENTIX, with no
    // trailing backslash, and the name ardentix.exe. ToolPath and the help calls add the separator
    // themselves.
    programFolder_ = exe.substr(0, exe.rfind('\\'));
    programName_ = exe.substr(exe.rfind('\\') + 1);
    // The engine keeps the argument vector for as long as it runs.
    argStore_ = {exe};
    argStore_.insert(argStore_.end(), args.begin(), args.end());
    // argv_ points into the strings of argStore_, so argStore_ must not change after this loop.
    // The closing null is not counted in the size passed on: two arguments give a count of 3 and
    // four pointers.
    for (std::string& a : argStore_) argv_.push_back(a.data());
    argv_.push_back(nullptr);

    engine_ = std::make_unique<VEngine>();
    gVEngine = engine_.get();
    bridge_ = std::make_unique<VLCPPB_UIBRIDGE>(engine_->GetPreferences());
    ui = bridge_.get();
    setWindowTitle(TlngForm::Text(kCaption));
    u32 out = 0;
    if (KXRESULT r = engine_->CreateBatchBuilder(EN_START_ARGLIST, nullptr, static_cast<int>(argStore_.size()),
                                                 argv_.data(), &out)) {
        std::string text = GetString(kInitFailed) +
                           kxFormatText(": %s %lu.\n\n%s", {GetStringText(kError), r, GetErrorString(static_cast<int>(r))});
        Services().MessageBox(GetString(kError), text, MsgButtons::ok, MsgIcon::none);
        // Once this is set, FormCloseQuery lets the window close without asking anything.
        terminated_ = true;
        return;
    }
    // Unlike a failed batch builder or load, unread preferences are only reported and the start
    // goes on.
    if (engine_->ReadPreferences() != 0)
        Services().MessageBox(GetString(kErrorCaption), GetString(kReadPrefsFailed), MsgButtons::ok, MsgIcon::none);
    bridge_->preferences = engine_->GetPreferences();
    if (KXRESULT r = engine_->Load(1)) {
        // Only the network letter conflict has its own text; any other load
        // failure names its code.
        if (r == VM_ERR_NETWORK_LETTER) {
            Services().MessageBox(GetString(kLetterConflictCaption), GetString(kLetterConflict), MsgButtons::ok,
                                  MsgIcon::none);
        } else {
            std::string text = GetString(kInitFailed) + kxFormatText(": %s %lu.\n\n%s", {GetStringText(kError), r,
                                                                                       GetErrorString(static_cast<int>(r))});
            Services().MessageBox(GetString(kError), text, MsgButtons::ok, MsgIcon::none);
        }
        terminated_ = true;
        return;
    }
    // RefreshDisplay returns at once while gui_ is null, so this must come before the first call
    // that is meant to draw.
    gui_ = std::make_unique<VL_GUI>(CurrentNumberLocale());
    gCIUI = gui_.get();
    holder_ = std::make_unique<CIBASE>(0);
    // The selection is set before the lists are filled, since FillDriveLists ticks the entry that
    // equals gCurDisk.
    gCurDisk = 0;
    gCurPartition = 0;
    FillDriveLists();
    RefreshDisplay();
    // The tools' presence tests come with their entries, which stay hidden.
    Action("mnuScanDisk")->setText(TlngForm::Text(kCheckDisk));
    Action("mnuScanDisk")->setStatusTip(TlngForm::Text(kCheckDiskHint));
    Action("mnuScanDiskPup")->setText(TlngForm::Text(kCheckDiskPup));
    Action("mnuScanDiskPup")->setStatusTip(TlngForm::Text(kCheckDiskHintPup));
    if (PREFERENCES* prefs = engine_->GetPreferences(); prefs && prefs->GetReadOnly(static_cast<u32>(gCurDisk)))
        tmrInitMsg->start();
    mnuDrives->menuAction()->setVisible(engine_->GetDriveCount() >= 2);
    // A window taller than the usable screen is cut to 10 pixels less than that: with 728
    // available, 800 becomes 718.
    if (QScreen* s = QGuiApplication::primaryScreen(); s && height() > s->availableGeometry().height())
        resize(width(), s->availableGeometry().height() - 10);
    lbxPartList->setProperty("itemHeight", QFontMetrics(lbxPartList->font()).height() + 3);
    QApplication::setApplicationDisplayName(TlngForm::Text(kTitle));
    QApplication::setApplicationDisplayName(TlngForm::Text(kTitle2));
    // The wizards, the boot-manager forms and the tools are not offered.
    mnuWizards->menuAction()->setVisible(false);
    Action("mnuIBMBMConf")->setVisible(enIsBootManagerPresent() == 0);
    mnuTools->menuAction()->setVisible(false);
    for (const char* a : {"mnuCorvex", "mnuFennick", "mnuLMBRConf", "mnuIBMBMConf"}) Action(a)->setVisible(false);
    Action("mnuCrtRescueDisk")->setVisible(true);
    // A tool whose program is not there is never offered.
    Action("mnuCorvex")->setEnabled(IsCorvexPresent());
    Action("mnuFennick")->setEnabled(IsFennickPresent());
    Action("mnuLMBRConf")->setEnabled(IsLumbrelConfigPresent());
    Action("mnuCreateRescueDisk")->setEnabled(IsRescueSetupPresent());
    Action("mnuCrtRescueDisk")->setEnabled(IsRescueSetupPresent());
    for (int i = 0; i < CountDumpSwitches(args); ++i) {
        Services().MessageBox("Debug Output", "Printing out error message strings to file c:\\emsg.txt",
                              MsgButtons::ok, MsgIcon::none);
        DumpErrorStrings();
    }
    windowHandle_ = win32::RegisterTopWindow("KXArdentix", FromAnsiText(windowTitle()));
}

void TdlgMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // The splash ends with the first show; the null pointer makes later shows skip this.
    if (gSplash) {
        gSplash->hide();
        delete gSplash;
        gSplash = nullptr;
    }
}

void TdlgMain::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    RefreshDisplay();
    // A width of 800 gives 535; below 265 the difference would be negative and is held at 0.
    barStatus0->setFixedWidth(std::max(0, width() - 265));
}

void TdlgMain::closeEvent(QCloseEvent* e) {
    if (FormCloseQuery())
        e->accept();
    else
        e->ignore();
}

void TdlgMain::ShowError(KXRESULT code) {
    // Codes 0 and 7 stay silent, so a caller can pass a result on without testing it, as
    // mnuDeleteClick does.
    if (ui && code != 0 && code != 7) ui->DisplayError(static_cast<int>(code), 96, 0, 0, 0);
}

void TdlgMain::ShowReadOnlyNotice() {
    if (ui && ui->preferences && ui->preferences->GetReadOnly(static_cast<u32>(gCurDisk))) ui->MessageBox(858, 857, UI_ICON_INFORMATION);
}
