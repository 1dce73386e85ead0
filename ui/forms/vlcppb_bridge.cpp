/*
 * Carries the engine's messages, questions and progress to dialogs, and turns string ids into
 * texts on the way. For a batch, InitProgress opens a modal progress dialog and keeps progress_
 * pointing to it; Progress and Operation write into that dialog and return 0 at once when there is
 * none. InitProgress also notes the used sectors before the batch, which Progress compares at the
 * end to tell how much space was freed. Result 7 stands for a cancelled run throughout.
 */
#include "uiforms/vlcppb_bridge.h"

#include "model/errortable.h"
#include "uiforms/dlgerrfix.h"
#include "uiforms/dlgprogress.h"
#include "uiforms/uiservices.h"
#include "uilogic/banner.h"
#include "uitext/strings.h"
#include "uiwidgets/columnlist.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kErrorCaption = 1114;
constexpr int kLostClusters = 1609;

MsgIcon IconOf(u32 icon) {
    switch (icon) {
        case UI_ICON_INFORMATION: return MsgIcon::information;
        case UI_ICON_WARNING: return MsgIcon::warning;
        case UI_ICON_QUESTION: return MsgIcon::question;
        // An unknown kind still shows its message, without an icon.
        default: return MsgIcon::none;
    }
}

// Looks the partition up afresh by disk and start sector, passing over free space. Gives null
// without an engine, for a negative disk number, or when nothing but free space starts there.
VPartition* PartitionAt(int disk, u32 start) {
    VDrive* d = gVEngine && disk >= 0 ? gVEngine->GetDrive(static_cast<u32>(disk)) : nullptr;
    for (VPartition* p = d ? d->First() : nullptr; p; p = p->Next())
        if (p->Start() == start && !p->IsFree()) return p;
    return nullptr;
}

}  // namespace

VLCPPB_UIBRIDGE::VLCPPB_UIBRIDGE(PREFERENCES* prefs) : UIBRIDGE(prefs) {}

VLCPPB_UIBRIDGE::~VLCPPB_UIBRIDGE() = default;

std::string VLCPPB_UIBRIDGE::GetString(int id) const { return ::GetString(id); }

std::string VLCPPB_UIBRIDGE::GetErrorString(int code) const { return ::GetErrorString(code); }

// Zero also stands for no command, no partition or no file system.
u32 VLCPPB_UIBRIDGE::UsedSectorsOf(CIBASE* command) const {
    VPartition* p = command ? command->GetPartition() : nullptr;
    return p && p->FS() ? p->FS()->GetUsedSectors() : 0;
}

int VLCPPB_UIBRIDGE::InitProgress(CIBASE* command) {
    if (!command) return 0;
    // Any other kind of command runs right here without a progress dialog. Its errors are shown at
    // once, except 7, since a cancel needs no error box.
    if (command->Kind() != CI_KIND_BATCH) {
        KXRESULT r = command->Execute();
        if (r != 0 && r != 7) DisplayError(static_cast<int>(r), 96, 0, 0, 0);
        return static_cast<int>(r);
    }
    command_ = command;
    freedDisk_ = -1;
    // Disk and start sector are kept rather than the pointer, because Progress searches for the
    // partition again after the batch. A disk of -1 tells it that there is nothing to compare.
    if (reportFreed_) {
        if (VPartition* p = command->GetPartition()) {
            freedDisk_ = p->Drive()->diskNumber;
            freedStart_ = p->Start();
        }
        usedBefore_ = UsedSectorsOf(command);
    }
    int result;
    {
        TdlgProgress dialog(command);
        progress_ = &dialog;
        result = Services().RunModal(dialog) == mrOK ? 0 : 7;
        // The return value tells how the dialog was closed, lastBatchResult_ how the batch itself
        // ended; one that never started counts as cancelled.
        lastBatchResult_ = dialog.started ? dialog.result : 7;
        // Cleared before the dialog goes out of scope, so a later Progress or Operation call
        // cannot write to a destroyed dialog.
        progress_ = nullptr;
    }
    command_ = nullptr;
    // The request holds for one batch; the next must ask again.
    reportFreed_ = false;
    return result;
}

int VLCPPB_UIBRIDGE::Progress(progress_info_tag* record, u32 status) {
    if (!progress_ || !record) return 0;
    // Waiting events are handled before the flag is read, so a click on Cancel already in the
    // queue counts in this same call.
    Services().ProcessMessages();
    TdlgProgress& d = *progress_;
    if (!d.cancelRequested) {
        d.btnCancel->setEnabled((status & UI_PROGRESS_CAN_CANCEL) != 0);
        if (status & UI_PROGRESS_REDRAW) {
            d.SetTotalProgress(record->overall);
            for (int i = 1; i <= 4; ++i)
                d.SetStepProgress(i, record->levelPercent[i - 1], static_cast<int>(record->levelText[i - 1]));
        }
        Services().ProcessMessages();
    }
    if (!d.cancelRequested && record->overall == 100) {
        d.btnOK->setEnabled(false);
        d.btnCancel->setEnabled(false);
        d.SetTotalProgress(100);
        for (int i = 1; i <= 4; ++i) d.SetStepProgress(i, 0, 0);
        bool freed = false;
        u64 bytes = 0;
        if (freedDisk_ >= 0) {
            VPartition* p = PartitionAt(freedDisk_, freedStart_);
            // If the partition is no longer found at its old start, or has no file system, the old
            // count stands in and nothing is reported as freed.
            u32 now = p && p->FS() ? p->FS()->GetUsedSectors() : usedBefore_;
            if (now < usedBefore_) {
                freed = true;
                // Widened before multiplying, since 8388608 sectors already make 4 GiB and would
                // overflow 32 bits. A drop from 1000 to 800 used sectors gives 200 * 512 = 102400
                // bytes.
                bytes = u64{usedBefore_ - now} * 512;
            }
        }
        d.lblProgBar2->setText(AnsiText(FinishedLine(freed, bytes)));
        d.lblProgBar2->setVisible(true);
        Services().ProcessMessages();
        if (!d.cancelRequested) return 0;
    }
    // A cancel is passed on only while the status allows it. Nothing here clears the flag, so a
    // request made at a bad moment is answered by the first later call that permits it.
    return d.cancelRequested && (status & UI_PROGRESS_CAN_CANCEL) ? 7 : 0;
}

int VLCPPB_UIBRIDGE::Operation(current_op_tag* record) {
    if (!progress_ || !record) return 0;
    Banner b = OperationBanner(*record);
    progress_->lblOpLabel->setText(AnsiText(b.heading));
    progress_->mmoOperation->clear();
    if (record->opType != 0) progress_->mmoOperation->appendPlainText(AnsiText(b.description));
    Services().ProcessMessages();
    return 0;
}

int VLCPPB_UIBRIDGE::MessageBox(u32 captionId, u32 textId, u32 icon) {
    Services().MessageBox(GetString(static_cast<int>(captionId)), GetString(static_cast<int>(textId)), MsgButtons::ok,
                          IconOf(icon));
    return 0;
}

int VLCPPB_UIBRIDGE::OKCancel(u32 captionId, u32 textId, u32 icon) {
    MsgAnswer a = Services().MessageBox(GetString(static_cast<int>(captionId)), GetString(static_cast<int>(textId)),
                                        MsgButtons::okCancel, IconOf(icon));
    return a == MsgAnswer::ok ? UI_ANSWER_OK : UI_ANSWER_CANCEL;
}

int VLCPPB_UIBRIDGE::YesNo(u32 captionId, u32 textId, int, u32 icon) {
    MsgAnswer a = Services().MessageBox(GetString(static_cast<int>(captionId)), GetString(static_cast<int>(textId)),
                                        MsgButtons::yesNo, IconOf(icon));
    // Yes is returned as the OK code, so callers test the same two values as after OKCancel.
    return a == MsgAnswer::yes ? UI_ANSWER_OK : UI_ANSWER_CANCEL;
}

int VLCPPB_UIBRIDGE::DisplayError(int code, u32, int argCount, u32 arg1, u32 arg2) {
    Services().MessageBox(GetString(kErrorCaption), ErrorBoxText(code, argCount, arg1, arg2), MsgButtons::ok,
                          MsgIcon::stop);
    return 0;
}

int VLCPPB_UIBRIDGE::GetFixOption(int code, u32, int argCount, u32 arg1, u32 arg2, u32* values, u32 valueCount,
                                  u32* chosen) {
    if (code == UI_CODE_CROSS_LINKED) {
        TdlgErrCrssLnk d;
        d.lbxFiles->clear();
        // The finding names each file beside its record number; an item
        // without a name gives the number alone.
        for (u32 i = 0; values && i < valueCount; ++i) {
            std::string line = "FRS #" + std::to_string(values[i]);
            if (const char16_t* name = FixItemName(i))
                line = "File: " + QString::fromUtf16(name).toStdString() + ", " + line;
            // The number is stored with the line, so the chosen file is returned by its value and
            // not read back from the text.
            d.lbxFiles->Add(line, static_cast<int>(values[i]));
        }
        // A row is selected from the start, so keeping one file has a value to return even if the
        // user never touches the list.
        if (d.lbxFiles->count() > 0) d.lbxFiles->setCurrentRow(0);
        d.rbtnSaveAll->setChecked(true);
        // Leaving the dialog in any way but OK means no fix, whatever button is checked.
        if (Services().RunModal(d) != mrOK) return UI_FIX_NONE;
        if (d.rbtnSaveOne->isChecked()) {
            if (chosen) *chosen = static_cast<u32>(d.lbxFiles->GetVal(LIST_SELECTED));
            return UI_FIX_CROSSLINK_KEEP_ONE;
        }
        return d.rbtnSaveAll->isChecked() ? UI_FIX_CROSSLINK_COPY_ALL : UI_FIX_CROSSLINK_DELETE_ALL;
    }
    if (code == kLostClusters) {
        TdlgErrLstClust d;
        d.rbtnSave->setChecked(true);
        if (Services().RunModal(d) != mrOK) return UI_FIX_NONE;
        return d.rbtnSave->isChecked() ? UI_FIX_LOST_SAVE : UI_FIX_LOST_FREE;
    }
    MsgAnswer a = Services().MessageBox("Error", FixQuestionText(code, argCount, arg1, arg2), MsgButtons::yesNo,
                                        MsgIcon::stop);
    return a == MsgAnswer::yes ? UI_FIX_YES : UI_FIX_NONE;
}
