// The engine's only way to the user. Engine code calls the bridge that `ui`
// points to; the base behaviour lives with the front ends (library model),
// so the engine depends on this declaration alone.
#pragma once

#include "core/kxtypes.h"
#include "core/opstatus.h"
#include "core/progress_info.h"

class KXLIST;
class PREFERENCES;
class CIBASE;

// Answers of every bridge.
inline constexpr int UI_ANSWER_OK = 0;      // OK, Yes, go on
inline constexpr int UI_ANSWER_CANCEL = 7;  // Cancel, No

// Icon kinds of MessageBox, OKCancel and YesNo.
inline constexpr u32 UI_ICON_NONE = 0;
inline constexpr u32 UI_ICON_INFORMATION = 1;
inline constexpr u32 UI_ICON_WARNING = 2;
inline constexpr u32 UI_ICON_QUESTION = 3;

// Status bits of Progress.
inline constexpr u32 UI_PROGRESS_CAN_CANCEL = 1;
inline constexpr u32 UI_PROGRESS_REDRAW = 2;

// Answers of GetFixOption.
inline constexpr int UI_FIX_NONE = 0;
inline constexpr int UI_FIX_YES = 1;
inline constexpr int UI_FIX_CROSSLINK_DELETE_ALL = 2;
inline constexpr int UI_FIX_CROSSLINK_COPY_ALL = 3;
inline constexpr int UI_FIX_CROSSLINK_KEEP_ONE = 4;
inline constexpr int UI_FIX_LOST_SAVE = 5;
inline constexpr int UI_FIX_LOST_FREE = 6;

// Error codes the bridge treats specially.
inline constexpr int UI_CODE_CROSS_LINKED = 501;
inline constexpr int UI_CODE_FIX_FAILED = 990;

class UIBRIDGE {
public:
    UIBRIDGE(const UIBRIDGE&) = delete;
    UIBRIDGE& operator=(const UIBRIDGE&) = delete;

    virtual ~UIBRIDGE();
    virtual int AddError(int code, u32 severity);
    virtual int AddError(int code, u32 severity, u32 arg1);
    virtual int AddError(int code, u32 severity, u32 arg1, u32 arg2);
    // Shows a logged error, or offers its fix and applies the choice.
    virtual int AddError(u32 errorHandle);
    virtual int Progress(progress_info_tag* record, u32 status);
    virtual int Operation(current_op_tag* record);
    virtual int MessageBox(u32 captionId, u32 textId, u32 icon);
    virtual int OKCancel(u32 captionId, u32 textId, u32 icon);
    virtual int YesNo(u32 captionId, u32 textId, int defaultAnswer, u32 icon);
    virtual int InitProgress(CIBASE* command);
    virtual int DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2);
    virtual int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2,
                             u32* values, u32 valueCount, u32* chosen);
    virtual void DisplayFixedStatus(int code, int fixed);

    // Held, never owned; handed on to any bridge made from this one.
    PREFERENCES* preferences = nullptr;

protected:
    explicit UIBRIDGE(PREFERENCES* prefs = nullptr) : preferences(prefs) {}
    // While GetFixOption asks about a logged error's items: the name the
    // index-th item carries beside its value (the files of a cross-link),
    // or null.
    const char16_t* FixItemName(u32 index) const;

private:
    const KXLIST* asking_ = nullptr;
};

// The bridge in use; set before the engine starts, never deleted by it.
extern UIBRIDGE* ui;
