// The bridges of the runs that do not go through the batch: a check, whose
// findings become rows of its dialog and are fixed one by one on request,
// and the information dialog's analysis, whose progress that dialog shows.
// Each stands in `ui` for the time of its run.
#pragma once

#include "uiforms/vlcppb_bridge.h"

class TdlgChkProg;
class TdlgInfo;

class VLCPPB_CHKBRIDGE : public VLCPPB_UIBRIDGE {
public:
    explicit VLCPPB_CHKBRIDGE(PREFERENCES* prefs) : VLCPPB_UIBRIDGE(prefs) {}

    int InitProgress(CIBASE* command) override;
    int Progress(progress_info_tag* record, u32 status) override;
    int DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) override;
    int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32* values, u32 valueCount,
                     u32* chosen) override;
    void DisplayFixedStatus(int code, int fixed) override;

    TdlgChkProg* Dialog() const { return dialog_; }

private:
    TdlgChkProg* dialog_ = nullptr;
};

class VLCPPB_INFBRIDGE : public VLCPPB_UIBRIDGE {
public:
    explicit VLCPPB_INFBRIDGE(PREFERENCES* prefs) : VLCPPB_UIBRIDGE(prefs) {}

    int InitProgress(CIBASE*) override { return 0; }
    int Progress(progress_info_tag* record, u32 status) override;

    TdlgInfo* dialog = nullptr;
};

// A finding as a row of the check list: severity word, fixed column, code
// and message; the message on one line.
std::string CheckRowText(int code, u32 severity, int argCount, u32 arg1, u32 arg2, bool unknownWord);

// The check of the main window's selected partition in its dialog, with
// its bridge in `ui` for the time of the run.
void RunPartitionCheck();
