// The windowed program's bridge from the engine to the user: the progress
// dialog of a running batch, message boxes for questions and errors, the
// fix dialogs of cross-linked files and lost clusters.
#pragma once

#include <string>

#include "core/uibridge.h"
#include "uilogic/vl_gui.h"

class TdlgProgress;
class VPartition;

class VLCPPB_UIBRIDGE : public UIBRIDGE {
public:
    explicit VLCPPB_UIBRIDGE(PREFERENCES* prefs);
    ~VLCPPB_UIBRIDGE() override;

    int Progress(progress_info_tag* record, u32 status) override;
    int Operation(current_op_tag* record) override;
    int MessageBox(u32 captionId, u32 textId, u32 icon) override;
    int OKCancel(u32 captionId, u32 textId, u32 icon) override;
    int YesNo(u32 captionId, u32 textId, int defaultAnswer, u32 icon) override;
    int InitProgress(CIBASE* command) override;
    int DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) override;
    int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32* values, u32 valueCount,
                     u32* chosen) override;
    void DisplayFixedStatus(int code, int fixed) override {}

    std::string GetString(int id) const;
    std::string GetErrorString(int code) const;

    // Set by the cluster analysis once a new cluster size was chosen; the
    // next batch then reports the space it freed, and clears it.
    void SetReportFreedSpace(bool on) { reportFreed_ = on; }
    TdlgProgress* ProgressDialog() const { return progress_; }
    // What the last batch run in the progress dialog returned (7: not run).
    KXRESULT LastBatchResult() const { return lastBatchResult_; }

private:
    u32 UsedSectorsOf(CIBASE* command) const;

    TdlgProgress* progress_ = nullptr;
    bool reportFreed_ = false;
    KXRESULT lastBatchResult_ = 0;
    CIBASE* command_ = nullptr;
    // The partition is named by its place: the model is rebuilt by the batch.
    int freedDisk_ = -1;
    u32 freedStart_ = 0;
    u32 usedBefore_ = 0;
};
