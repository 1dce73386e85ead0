/*
 * Shows a running partition check in a modal dialog and carries the user's answers back to the
 * engine. RunPartitionCheck installs a bridge as the global ui for the length of the command;
 * InitProgress opens the dialog, and the other callbacks reach it through dialog_. Without a
 * dialog, findings and fix questions go to the base bridge, and progress is ignored. The second
 * bridge drives an information dialog in much the same way.
 */
#include "uiforms/chkbridge.h"

#include "uiforms/dlgchkprog.h"
#include "uiforms/dlginfo.h"
#include "uiforms/uiservices.h"
#include "uilogic/banner.h"
#include "uitext/strings.h"
#include "vmodel/commands.h"

namespace {

constexpr int kInfo = 1129, kWarning = 1151, kError = 1113, kCritical = 1108, kUnknown = 1146, kClose = 1152;
constexpr int kLostClusters = 1609;

// An unlisted severity gives the "unknown" text for plain findings, but nothing for fix questions,
// whose row then starts with the code.
std::string SeverityWord(u32 severity, bool unknownWord) {
    switch (severity) {
        case 32: return GetString(kInfo);
        case 64: return GetString(kWarning);
        case 96: return GetString(kError);
        case 128: return GetString(kCritical);
        default: return unknownWord ? GetString(kUnknown) : std::string();
    }
}

// The cancel answer of both bridges once the user asked to stop: only an
// operation that may stop is told to.
int CancelAnswer(bool cancelled, u32 status) { return cancelled && (status & UI_PROGRESS_CAN_CANCEL) ? 7 : 0; }

}  // namespace

std::string CheckRowText(int code, u32 severity, int argCount, u32 arg1, u32 arg2, bool unknownWord) {
    std::string message = FormatErrorMessage(code, argCount, arg1, arg2);
    // A row is one line: the table's line breaks become blanks.
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    while (!message.empty() && message.back() == ' ') message.pop_back();
    // No separator is added after the severity, so the table text must bring its own: severity 96
    // with code 2005 gives "Error||2005|" and the message.
    return SeverityWord(severity, unknownWord) + std::to_string(code) + "|" + message;
}

int VLCPPB_CHKBRIDGE::InitProgress(CIBASE* command) {
    TdlgChkProg dialog(command);
    dialog_ = &dialog;
    const int r = Services().RunModal(dialog);
    // The dialog is a local, so the pointer is cleared before it dies; later callbacks then take
    // their no-dialog path.
    dialog_ = nullptr;
    return r == mrOK ? 0 : 7;
}

int VLCPPB_CHKBRIDGE::Progress(progress_info_tag* record, u32 status) {
    if (!dialog_ || !record) return 0;
    TdlgChkProg& d = *dialog_;
    // Handling pending input first lets a click on Cancel count in this very call. The flag is
    // tested again after the second round, so a check cancelled meanwhile is not shown as
    // finished.
    Services().ProcessMessages();
    if (!d.cancelFlag) {
        d.btnCancel->setEnabled((status & UI_PROGRESS_CAN_CANCEL) != 0);
        if (status & UI_PROGRESS_REDRAW) d.progBar->SetProgress(record->overall);
        Services().ProcessMessages();
        if (!d.cancelFlag && record->overall == 100) {
            d.ShowFinished();
            Services().ProcessMessages();
        }
    }
    return CancelAnswer(d.cancelFlag, status);
}

int VLCPPB_CHKBRIDGE::DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) {
    if (!dialog_) return VLCPPB_UIBRIDGE::DisplayError(code, severity, argCount, arg1, arg2);
    dialog_->AddRow(CheckRowText(code, severity, argCount, arg1, arg2, true), code);
    return 0;
}

int VLCPPB_CHKBRIDGE::GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32* values,
                                   u32 valueCount, u32* chosen) {
    if (!dialog_)
        return VLCPPB_UIBRIDGE::GetFixOption(code, severity, argCount, arg1, arg2, values, valueCount, chosen);
    // The row is registered before waiting because DisplayFixedStatus later reports a result
    // without saying which row it belongs to.
    dialog_->AwaitStatusOf(dialog_->AddRow(CheckRowText(code, severity, argCount, arg1, arg2, false), code));
    if (!dialog_->WaitForFixChoice()) return UI_FIX_NONE;
    // Cross-linked files and lost clusters are fixed in more than one way.
    if (code == UI_CODE_CROSS_LINKED || code == kLostClusters)
        return VLCPPB_UIBRIDGE::GetFixOption(code, severity, argCount, arg1, arg2, values, valueCount, chosen);
    // With a single way to fix, the click on Fix is the whole answer, and chosen is left
    // unwritten.
    return UI_FIX_YES;
}

void VLCPPB_CHKBRIDGE::DisplayFixedStatus(int, int fixed) {
    if (dialog_) dialog_->SetFixedStatus(fixed != 0);
}

int VLCPPB_INFBRIDGE::Progress(progress_info_tag* record, u32 status) {
    if (!dialog || !record) return 0;
    TdlgInfo& d = *dialog;
    if (!d.lblStatus->isVisible()) d.lblStatus->show();
    if (!d.progBar->isVisible()) d.progBar->show();
    Services().ProcessMessages();
    if (!d.cancelFlag) {
        d.btnCancel->setEnabled((status & UI_PROGRESS_CAN_CANCEL) != 0);
        if (status & UI_PROGRESS_REDRAW) d.progBar->SetProgress(record->overall);
        if (record->overall == 100) {
            // At 100 the button turns into Close and is enabled even if the status forbids
            // cancelling, so the user can leave.
            d.btnCancel->setText(TlngForm::Text(kClose));
            d.btnCancel->setEnabled(true);
            d.progBar->SetProgress(100);
            d.progBar->hide();
            d.lblStatus->hide();
        }
    }
    return CancelAnswer(d.cancelFlag, status);
}

void RunPartitionCheck() {
    CI_CHECK cmd;
    if (cmd.NoSelection()) return;
    UIBRIDGE* old = ui;
    VLCPPB_CHKBRIDGE bridge(old ? old->preferences : nullptr);
    // The bridge lives on this stack frame, so the previous ui must be back in place before
    // returning.
    ui = &bridge;
    cmd.Apply();
    ui = old;
}
