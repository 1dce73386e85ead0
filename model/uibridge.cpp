/*
 * Shows findings to the user and, for those that can be repaired, asks for a choice, runs the
 * repair and reports the outcome. The short forms of AddError pass straight to DisplayError, while
 * the handle form looks the finding up and leads the whole dialogue. The display and question
 * methods are hooks with neutral defaults, so a front end overrides those it needs. While a
 * question is open, asking_ points at the finding's own argument list, which lets the front end
 * fetch item names by index.
 */
#include "model/uibridge.h"

#include "core/kxmem.h"

namespace {

// The first two argument values, read along the links so that showing an
// error leaves its argument list's cursor where it was.
struct ShownArgs {
    int count = 0;
    u32 a0 = 0;
    u32 a1 = 0;
};

// The count tells a missing argument from a real 0; from the third argument on, values are
// ignored, so 5, 6, 7 gives count 2 with 5 and 6.
ShownArgs shownArgs(const KXERROR& e) {
    ShownArgs s;
    const KXLISTITEM* item = e.arguments.GetHead();
    if (item) {
        s.count = 1;
        s.a0 = kxListItemValue(item);
        if (item->next) {
            s.count = 2;
            s.a1 = kxListItemValue(item->next);
        }
    }
    return s;
}

}  // namespace

UIBRIDGE::~UIBRIDGE() = default;

int UIBRIDGE::AddError(int code, u32 severity) {
    DisplayError(code, severity, 0, 0, 0);
    return 0;
}

int UIBRIDGE::AddError(int code, u32 severity, u32 arg1) {
    DisplayError(code, severity, 1, arg1, 0);
    return 0;
}

int UIBRIDGE::AddError(int code, u32 severity, u32 arg1, u32 arg2) {
    DisplayError(code, severity, 2, arg1, arg2);
    return 0;
}

int UIBRIDGE::AddError(u32 errorHandle) {
    KXERROR* e = KXERRORHANDLER(errorHandle).GetErrorFromHandle();
    if (!e) return 0;
    // Copied now because e is looked up again after the fix and may then be null, while the
    // closing reports still need the code.
    const int code = e->code;
    const u32 severity = e->severity;
    ShownArgs shown = shownArgs(*e);

    if (e->fixOption == 0) {
        DisplayError(code, severity, shown.count, shown.a0, shown.a1);
        return 0;
    }

    bool fixed = false;
    u32* values = nullptr;
    u32 valueCount = 0;
    bool ready = true;
    // A cross-link question offers all its items, so they travel as an array instead of as the two
    // shown values. With an empty argument list it is asked like any other finding.
    if (code == UI_CODE_CROSS_LINKED && e->arguments.GetSize() != 0) {
        valueCount = e->arguments.GetSize();
        // The first test keeps valueCount * 4 from wrapping in 32 bits, which would allocate far
        // less than the loop fills. If either test fails, the question is skipped and the finding
        // is reported as not fixed.
        if (valueCount > 0xFFFFFFFFu / 4 || kxGetMemory(valueCount * 4, &values) != KX_OK) {
            ready = false;
        } else {
            u32 i = 0;
            for (const KXLISTITEM* it = e->arguments.GetHead(); it && i < valueCount; it = it->next)
                values[i++] = kxListItemValue(it);
            valueCount = i;
            shown = ShownArgs{};
        }
    }

    if (ready) {
        u32 chosen = 0;
        // The previous list is put back after the question, so a nested dialogue leaves the outer
        // one's item names reachable. This also ends the use of the list before Fix runs.
        const KXLIST* outer = asking_;
        asking_ = values ? &e->arguments : nullptr;
        int choice = GetFixOption(code, severity, shown.count, shown.a0, shown.a1, values,
                                  valueCount, &chosen);
        asking_ = outer;
        // Declining is no failure: the status is shown as not fixed, without the extra
        // UI_CODE_FIX_FAILED message.
        if (choice == UI_FIX_NONE) {
            DisplayFixedStatus(code, 0);
            if (values) kxFreeMemory(&values);
            return 0;
        }
        KXERRFIX fix;
        fix.option = static_cast<u32>(choice);
        bool requestMade = true;
        // Just this choice carries a value. If it cannot be stored, Fix is not called, since it
        // would not know which item to keep.
        if (code == UI_CODE_CROSS_LINKED && choice == UI_FIX_CROSSLINK_KEEP_ONE)
            requestMade = fix.AddValue(chosen) == 0;
        if (requestMade) {
            int r = e->Fix(fix);
            // The fix may have reported other errors; look this one up again.
            e = KXERRORHANDLER(errorHandle).GetErrorFromHandle();
            // A zero result alone is not enough; the finding must still exist and be marked fixed.
            fixed = r == 0 && e && e->fixed == 1;
        }
    }

    if (fixed) {
        DisplayFixedStatus(code, 1);
    } else {
        DisplayFixedStatus(code, 0);
        DisplayError(UI_CODE_FIX_FAILED, KX_SEV_ERROR, 1, static_cast<u32>(code), 0);
    }
    if (values) kxFreeMemory(&values);
    return 0;
}

// The index counts in the same order as the values array given to GetFixOption. Outside a
// cross-link question, past the end of the list or on an item without a name, the result is null.
const char16_t* UIBRIDGE::FixItemName(u32 index) const {
    if (!asking_) return nullptr;
    const KXLISTITEM* item = asking_->GetHead();
    for (u32 i = 0; item && i < index; ++i) item = item->next;
    auto* named = dynamic_cast<const KXLISTSTRZULONG*>(item);
    return named ? named->text : nullptr;
}

int UIBRIDGE::Progress(progress_info_tag*, u32) {
    return 0;
}

int UIBRIDGE::Operation(current_op_tag*) {
    return 0;
}

int UIBRIDGE::MessageBox(u32, u32, u32) {
    return 0;
}

int UIBRIDGE::OKCancel(u32, u32, u32) {
    return 0;
}

int UIBRIDGE::YesNo(u32, u32, int defaultAnswer, u32) {
    return defaultAnswer;
}

int UIBRIDGE::InitProgress(CIBASE*) {
    return 0;
}

int UIBRIDGE::DisplayError(int, u32, int, u32, u32) {
    return 0;
}

// Agrees to the repair and leaves the chosen value untouched, so it stays at the caller's 0.
int UIBRIDGE::GetFixOption(int, u32, int, u32, u32, u32*, u32, u32*) {
    return UI_FIX_YES;
}

void UIBRIDGE::DisplayFixedStatus(int, int) {}
