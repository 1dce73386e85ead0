// The main window: one disk at a time as a map of partition blocks and a
// list of partitions, the selection of disk and partition, the menus,
// toolbar and popup menu of the operations the selected partition allows,
// and the count of queued operations.
#pragma once

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uiforms/lngform.h"
#include "uiforms/vlcppb_bridge.h"
#include "uilogic/partcaps.h"
#include "uiwidgets/columnlist.h"
#include "uiwidgets/images.h"
#include "uiwidgets/partpanel.h"

class CIBASE;
class QComboBox;
class TdlgMain;
class TdlgSplash;
class VEngine;
class VL_GUI;

// The operation dialogs of the main window's entries that are made
// elsewhere: each maker returns its dialog, or null with a code in error.
using DialogMaker = std::function<std::unique_ptr<TlngForm>(TdlgMain& owner, KXRESULT* error)>;
void RegisterOperationDialog(const std::string& handler, DialogMaker make);

// The splash form while the program starts; the main window's first show
// frees it.
extern TdlgSplash* gSplash;

class TdlgMain : public QMainWindow {
    Q_OBJECT
public:
    // args: the command line after the program name.
    explicit TdlgMain(const std::vector<std::string>& args);
    ~TdlgMain() override;

    // Creation failed and the program is to end without using the window.
    bool Terminated() const { return terminated_; }

    void SelectDrive(int index);
    void RefreshDisplay();
    TPartPanel* GetPartPanel(int index) const;
    void UpdateMenuState(TPartPanel* b);
    QAction* Action(const char* name) const;
    // The block that is selected now, or null.
    TPartPanel* SelectedPanel() const;

    QComboBox* cbxDrives = nullptr;
    QToolBar* tlbrMain = nullptr;
    QWidget* Panel6 = nullptr;
    QWidget* pnlDiskMap = nullptr;
    QWidget* pnlDiskMapBase = nullptr;
    QHeaderView* HeaderControl1 = nullptr;
    TColumnList* lbxPartList = nullptr;
    QWidget* pnlBottom = nullptr;
    QLabel* barStatus0 = nullptr;
    QLabel* barStatus1 = nullptr;
    QMenu* mnuDrives = nullptr;
    QMenu* mnuPartitions = nullptr;
    QMenu* mnuPartPopup = nullptr;
    QMenu* mnuConvert = nullptr;
    QMenu* mnuAdvanced = nullptr;
    QMenu* mnuConvertPup = nullptr;
    QMenu* mnuAdvancedPup = nullptr;
    QMenu* mnuTools = nullptr;
    QMenu* mnuWizards = nullptr;
    QTimer* tmrInitMsg = nullptr;
    TWizardButton* btnApply = nullptr;
    TWizardTextButton* btnApplyText = nullptr;
    TWizardButton* btnExit = nullptr;
    TWizardTextButton* btnExitText = nullptr;

    // The handlers of the menus, each named after its entry.
    void mnuApplyChangesClick();
    void mnuDiscardChangesClick();
    void mnuExitClick() { close(); }
    void mnuDeleteClick();
    void mnuCheckClick();
    void mnuMoveResizeClick();
    void mnuFormatClick();
    void mnuInfoClick();
    void mnuResizeRootClick();
    void mnuSetActiveClick();
    void mnuUnhidePartClick();
    void mnuHidePartClick();
    void mnuModifyPrefsClick();
    void mnuAboutClick();
    void mnuContentsClick();
    void mnuIndexClick();
    void mnuConvertClick(u8 target);
    void mnuCvtToNTFSClick();
    void OpenRegistered(const std::string& handler, bool hourglass = true, bool refresh = true);

    // Commit, close and the outside tools.
    // False when the user declined at the first question.
    bool ApplyChanges();
    void ShowRepairDiskReminder();
    bool FormCloseQuery();
    bool ReadyToRunTool();
    bool LaunchProgram(const std::string& commandLine);
    bool IsCorvexPresent() const;
    bool IsFennickPresent() const;
    bool IsLumbrelConfigPresent(std::string* program = nullptr) const;
    bool IsRescueSetupPresent() const;
    void mnuCorvexClick();
    void mnuFennickClick();
    void mnuLMBRConfClick();
    void mnuCreateRescueDiskClick();
    void mnuScanDiskClick();
    // Whether the last ApplyChanges left its operations unapplied.
    bool CommitFailed() const { return commitFailed_; }
    void PartPanelClick(TPartPanel* panel);
    void MenuPartitionClick(int index);
    void MenuDriveClick(int index);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void FormCreate(const std::vector<std::string>& args);
    void BuildLayout();
    void BuildMenus();
    void BuildToolbar();
    void BuildBottom();
    void FillDriveLists();
    void lbxPartListClick();
    void ShowError(KXRESULT code);
    void CheckOnlyMenuItem(QMenu* menu, int index);
    void ShowReadOnlyNotice();
    QAction* AddAction(QMenu* menu, const std::string& name, const QString& caption, std::function<void()> handler);
    void RegisterDialogs();
    bool RestartNeeded() const;
    std::string ToolPath(const char* relative) const;
    std::string ExecutablePath() const;
    void StartTool(const std::string& program, bool closeAfter);

    std::unique_ptr<VEngine> engine_;
    std::unique_ptr<VLCPPB_UIBRIDGE> bridge_;
    std::unique_ptr<VL_GUI> gui_;
    std::unique_ptr<CIBASE> holder_;
    std::map<std::string, QAction*> actions_;
    std::vector<std::string> args_;
    std::vector<std::string> argStore_;
    std::vector<char*> argv_;
    std::string programFolder_;
    std::string programName_;
    bool commitFailed_ = false;
    void* windowHandle_ = nullptr;
    bool terminated_ = false;
    bool hideIsUnhide_ = false;
    bool mapFramed_ = false;
};
