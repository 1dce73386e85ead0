/*
 * Carries out the partition commands of the main window, mostly by opening a modal dialog and
 * redrawing after OK. Dialogs come either from a registry of makers keyed by handler name, through
 * OpenRegistered, or are made directly by RunOwn. Some handlers first look at the selected
 * partition to choose between two dialogs. Deleting and the NTFS conversion go their own way,
 * because they apply a command after the dialog has closed.
 */
#include <QComboBox>
#include <map>

#include "uiforms/chkbridge.h"
#include "uiforms/dlgmain.h"
#include "uiforms/dlgconvert.h"
#include "uiforms/dlglabels.h"
#include "uiforms/dlgsmall.h"
#include "uiforms/uiservices.h"
#include "vmodel/commands.h"
#include "vmodel/vcodes.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr KXRESULT kNoDialog = 991;
constexpr int kDeleteCaption = 188, kDeleteQuestion = 189;

// The map is created on the first call, so registration does not depend on the order in which
// globals are initialized.
std::map<std::string, DialogMaker>& Makers() {
    static std::map<std::string, DialogMaker> m;
    return m;
}

// The pattern of the dialogs made here: shown when the command could be
// made, else its code; OK refreshes the display.
template <class Dialog>
void RunOwn(TdlgMain& main, bool hourglass) {
    // The optional object lives until the function returns, so it also spans the modal run.
    std::unique_ptr<HourGlass> wait = hourglass ? std::make_unique<HourGlass>() : nullptr;
    Dialog d(&main);
    if (KXRESULT e = d.ErrorCode()) {
        if (ui) ui->DisplayError(static_cast<int>(e), 96, 0, 0, 0);
        return;
    }
    if (Services().RunModal(d) == mrOK) main.RefreshDisplay();
}

}  // namespace

// Registering a name a second time replaces the earlier maker.
void RegisterOperationDialog(const std::string& handler, DialogMaker make) { Makers()[handler] = std::move(make); }

void TdlgMain::OpenRegistered(const std::string& handler, bool hourglass, bool refresh) {
    std::unique_ptr<HourGlass> wait = hourglass ? std::make_unique<HourGlass>() : nullptr;
    KXRESULT error = kNoDialog;
    std::unique_ptr<TlngForm> dialog;
    if (auto it = Makers().find(handler); it != Makers().end()) {
        error = 0;
        dialog = it->second(*this, &error);
        // A maker may return nothing and yet leave the code at 0; without this line the null
        // dialog would be dereferenced below.
        if (!dialog && error == 0) error = kNoDialog;
    }
    if (error) {
        ShowError(error);
        return;
    }
    if (Services().RunModal(*dialog) == mrOK && refresh) RefreshDisplay();
}

void TdlgMain::mnuDeleteClick() {
    HourGlass wait;
    CI_DELETE cmd;
    if (cmd.NoSelection()) {
        ShowError(kNoDialog);
        return;
    }
    const u8 code = cmd.GetPartition()->FS()->GetFSType();
    if (code == 16 || code == 5) {
        // These two type codes need only an OK; other partitions go through the dialog with the
        // typed label.
        if (!ui || ui->OKCancel(kDeleteCaption, kDeleteQuestion, UI_ICON_NONE) != UI_ANSWER_OK) return;
        KXRESULT r = cmd.Apply();
        ShowError(r);
        RefreshDisplay();
        return;
    }
    // The dialog only checks the typed label; the command is applied here.
    TdlgDelete d(this, cmd);
    if (Services().RunModal(d) != mrOK) return;
    ShowError(cmd.Apply());
    RefreshDisplay();
}

void TdlgMain::mnuCheckClick() { RunPartitionCheck(); }

void TdlgMain::mnuMoveResizeClick() {
    VPartition* p = holder_ ? holder_->SelectCurrentPartition() : nullptr;
    if (!p) return;
    // Both keys are registered dialogs; only the file system category of the selected partition
    // decides which one opens.
    OpenRegistered(p->GetFSCategory() == VCAT_FAT ? "mnuMoveResizeFATClick" : "mnuMoveResizeClick");
}

void TdlgMain::mnuFormatClick() {
    VPartition* p = holder_ ? holder_->SelectCurrentPartition() : nullptr;
    if (!p) return;
    const char category = p->GetFSCategory();
    OpenRegistered(category == VCAT_UNFORMATTED || category == VCAT_FREE ? "mnuFormatClick" : "mnuFormatConfClick");
}

void TdlgMain::mnuInfoClick() { OpenRegistered("mnuInfoClick", false, false); }
void TdlgMain::mnuResizeRootClick() { RunOwn<TdlgResizeRoot>(*this, true); }
void TdlgMain::mnuSetActiveClick() { RunOwn<TdlgSetActive>(*this, true); }
void TdlgMain::mnuUnhidePartClick() { RunOwn<TdlgUnhide>(*this, false); }
void TdlgMain::mnuHidePartClick() { OpenRegistered("mnuHidePartClick"); }
void TdlgMain::mnuConvertClick(u8 target) { OpenRegistered("mnuCvtTo" + std::to_string(target) + "Click"); }
void TdlgMain::mnuCvtToNTFSClick() {
    TdlgCvtNTFS d(this);
    // Without an engine this counts as live, so the dialog keeps its own text.
    const bool live = !engine_ || engine_->CanCommitLive();
    if (!live) {
        d.mmoMessage->setPlainText(TlngForm::Text(762) + "\n \n" + TlngForm::Text(615));
        d.lblApply->clear();
    }
    if (Services().RunModal(d) != mrOK) return;
    if (!live) {
        // When the queue cannot be committed live, OK only commits what is already queued; no
        // conversion is added.
        ApplyChanges();
        return;
    }
    CI_CONVERT convert(4);
    if (convert.NoSelection()) return;
    convert.Apply();
    // The system's converter takes over: the program ends once the changes
    // are on the disks.
    if (ApplyChanges() && !commitFailed_) close();
}
void TdlgMain::mnuAboutClick() { OpenRegistered("mnuAboutClick", false, false); }

void TdlgMain::mnuModifyPrefsClick() {
    OpenRegistered("mnuModifyPrefsClick", false, true);
    // Repainted whatever the answer was, since OpenRegistered does not report it.
    cbxDrives->update();
}

void TdlgMain::mnuContentsClick() { Services().Help(programFolder_ + "\\ax.hlp", 15, 0); }
void TdlgMain::mnuIndexClick() { Services().Help(programFolder_ + "\\ax.hlp", 261, 0); }
