// A user-interface bridge for tests: records every call in order and answers
// from a script. While it lives it is the engine's `ui`; the bridge that was
// installed before comes back when it is destroyed.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/uibridge.h"

namespace testsupport {

class RecordingBridge : public UIBRIDGE {
public:
    explicit RecordingBridge(PREFERENCES* prefs = nullptr);
    ~RecordingBridge() override;

    // ---- script ----
    // Progress answers 0 for this many calls; after them the user has asked to
    // cancel, and every later call that may offer Cancel (status bit 0) answers
    // 7. A request made while Cancel is not offered stays pending. -1: never.
    long cancelAfterProgressCalls = -1;
    // Answers of YesNo and OKCancel in order; when empty YesNo gives its
    // default answer and OKCancel gives 0.
    std::deque<int> yesNoAnswers;
    std::deque<int> okCancelAnswers;
    struct FixAnswer {
        int choice;
        std::uint32_t chosenValue;  // written to the out-argument for choice 4
    };
    // Answers of GetFixOption in order; when empty it answers defaultFixChoice.
    std::deque<FixAnswer> fixAnswers;
    // 0 declines every fix. (The base bridge answers 1 and so applies every
    // repair offered; set 1 here to test that behaviour.)
    int defaultFixChoice = UI_FIX_NONE;
    // Answer of InitProgress (the bridge never runs the command).
    int initProgressAnswer = 0;

    // ---- records ----
    // One line per call, in order, e.g. "DisplayError(990,96,1,2001,0)".
    std::vector<std::string> log;
    struct ProgressCall {
        progress_info_tag record;
        std::uint32_t status;
        int answer;
    };
    std::vector<ProgressCall> progress;
    std::vector<current_op_tag> operations;
    struct ErrorShown {
        int code;
        std::uint32_t severity;
        int argCount;
        std::uint32_t arg1;
        std::uint32_t arg2;
    };
    std::vector<ErrorShown> displayed;
    struct FixAsked {
        ErrorShown error;
        std::vector<std::uint32_t> values;
    };
    std::vector<FixAsked> fixesAsked;
    struct FixedStatus {
        int code;
        int fixed;
    };
    std::vector<FixedStatus> fixedStatus;

    // Lines of `log` that start with `call` (e.g. "DisplayError").
    std::vector<std::string> calls(const std::string& call) const;
    void clear();

    using UIBRIDGE::AddError;
    int AddError(int code, u32 severity) override;
    int AddError(int code, u32 severity, u32 arg1) override;
    int AddError(int code, u32 severity, u32 arg1, u32 arg2) override;
    int AddError(u32 errorHandle) override;
    int Progress(progress_info_tag* record, u32 status) override;
    int Operation(current_op_tag* record) override;
    int MessageBox(u32 captionId, u32 textId, u32 icon) override;
    int OKCancel(u32 captionId, u32 textId, u32 icon) override;
    int YesNo(u32 captionId, u32 textId, int defaultAnswer, u32 icon) override;
    int InitProgress(CIBASE* command) override;
    int DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) override;
    int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32* values,
                     u32 valueCount, u32* chosen) override;
    void DisplayFixedStatus(int code, int fixed) override;

private:
    UIBRIDGE* previous_;
    long progressCalls_ = 0;
};

}  // namespace testsupport
