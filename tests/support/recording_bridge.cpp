/*
 * Stands in for the user: a call from the engine is written to the log as a line of text, in
 * several cases also kept as a struct, and answered from queues or preset values. The AddError
 * overloads differ in that they go on to the base bridge and return its answer. Tests fill the
 * script members before the engine runs and read the records afterwards.
 */
#include "recording_bridge.h"

#include <initializer_list>

namespace testsupport {

namespace {

// Arguments are widened to long long, so an int keeps its sign and a u32 prints unsigned: {5, -1}
// gives "name(5,-1)".
std::string line(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long long a : args) {
        if (!first) s += ',';
        s += std::to_string(a);
        first = false;
    }
    s += ')';
    return s;
}

}  // namespace

// The old bridge is saved in the initializer, before the body overwrites ui.
RecordingBridge::RecordingBridge(PREFERENCES* prefs) : UIBRIDGE(prefs), previous_(ui) {
    ui = this;
}

// Restores only while this bridge is still the installed one, so that it does not displace another
// put in place since.
RecordingBridge::~RecordingBridge() {
    if (ui == this) ui = previous_;
}

// The '(' must follow directly, so "Display" does not match "DisplayError(...)". The size test
// comes first to keep the index in range.
std::vector<std::string> RecordingBridge::calls(const std::string& call) const {
    std::vector<std::string> out;
    for (const auto& l : log) {
        if (l.compare(0, call.size(), call) == 0 && l.size() > call.size() && l[call.size()] == '(')
            out.push_back(l);
    }
    return out;
}

// Empties the records only. The scripted answers and the count of Progress calls stay, so a cancel
// request already reached remains in force.
void RecordingBridge::clear() {
    log.clear();
    progress.clear();
    operations.clear();
    displayed.clear();
    fixesAsked.clear();
    fixedStatus.clear();
}

// Logged before the base runs, so whatever the base calls on this bridge in turn appears after
// this line.
int RecordingBridge::AddError(int code, u32 severity) {
    log.push_back(line("AddError", {code, severity}));
    return UIBRIDGE::AddError(code, severity);
}

int RecordingBridge::AddError(int code, u32 severity, u32 arg1) {
    log.push_back(line("AddError", {code, severity, arg1}));
    return UIBRIDGE::AddError(code, severity, arg1);
}

int RecordingBridge::AddError(int code, u32 severity, u32 arg1, u32 arg2) {
    log.push_back(line("AddError", {code, severity, arg1, arg2}));
    return UIBRIDGE::AddError(code, severity, arg1, arg2);
}

// The handle's value is left out of the log; the line is the same for each handle.
int RecordingBridge::AddError(u32 errorHandle) {
    log.push_back("AddError(handle)");
    return UIBRIDGE::AddError(errorHandle);
}

// The count goes up first: with cancelAfterProgressCalls = 2, calls 1 and 2 answer OK and call 3
// is the first that can cancel. As the count never goes down, the request waits until a status
// allows it.
int RecordingBridge::Progress(progress_info_tag* record, u32 status) {
    ++progressCalls_;
    bool requested = cancelAfterProgressCalls >= 0 && progressCalls_ > cancelAfterProgressCalls;
    int answer = (requested && (status & UI_PROGRESS_CAN_CANCEL)) ? UI_ANSWER_CANCEL : UI_ANSWER_OK;
    progress.push_back({*record, status, answer});
    log.push_back(line("Progress", {record->overall, status}));
    return answer;
}

int RecordingBridge::Operation(current_op_tag* record) {
    operations.push_back(*record);
    log.push_back(line("Operation", {record->opIndex, record->opCount, record->opType}));
    return 0;
}

int RecordingBridge::MessageBox(u32 captionId, u32 textId, u32 icon) {
    log.push_back(line("MessageBox", {captionId, textId, icon}));
    return 0;
}

int RecordingBridge::OKCancel(u32 captionId, u32 textId, u32 icon) {
    int answer = 0;
    if (!okCancelAnswers.empty()) {
        answer = okCancelAnswers.front();
        okCancelAnswers.pop_front();
    }
    log.push_back(line("OKCancel", {captionId, textId, icon}));
    return answer;
}

// The log line holds the engine's default, not the answer given, which may come from the queue.
int RecordingBridge::YesNo(u32 captionId, u32 textId, int defaultAnswer, u32 icon) {
    int answer = defaultAnswer;
    if (!yesNoAnswers.empty()) {
        answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
    }
    log.push_back(line("YesNo", {captionId, textId, defaultAnswer, icon}));
    return answer;
}

int RecordingBridge::InitProgress(CIBASE*) {
    log.push_back("InitProgress()");
    return initProgressAnswer;
}

int RecordingBridge::DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) {
    displayed.push_back({code, severity, argCount, arg1, arg2});
    log.push_back(line("DisplayError", {code, severity, argCount, arg1, arg2}));
    return 0;
}

// The values are copied, so the record does not depend on the caller's array; a null array gives
// an empty list. `chosen` is written only for UI_FIX_CROSSLINK_KEEP_ONE, and gets 0 when that
// choice comes from defaultFixChoice.
int RecordingBridge::GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2,
                                  u32* values, u32 valueCount, u32* chosen) {
    FixAsked asked{{code, severity, argCount, arg1, arg2}, {}};
    if (values) asked.values.assign(values, values + valueCount);
    fixesAsked.push_back(asked);
    log.push_back(line("GetFixOption", {code, severity, argCount, arg1, arg2, valueCount}));
    FixAnswer a{defaultFixChoice, 0};
    if (!fixAnswers.empty()) {
        a = fixAnswers.front();
        fixAnswers.pop_front();
    }
    if (a.choice == UI_FIX_CROSSLINK_KEEP_ONE && chosen) *chosen = a.chosenValue;
    return a.choice;
}

void RecordingBridge::DisplayFixedStatus(int code, int fixed) {
    fixedStatus.push_back({code, fixed});
    log.push_back(line("DisplayFixedStatus", {code, fixed}));
}

}  // namespace testsupport
