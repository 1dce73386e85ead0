/*
 * Builds error objects with a list of arguments and decides whether an error counts as fixed. An
 * argument item belongs to the list once Insert accepts it and is deleted here if it is refused.
 * The Fix methods return 0 for a fixed error and 1 for one that remains.
 */
#include "core/kxerror.h"

#include "kxerror_handles.h"

int KXERRFIX::AddValue(u32 value) {
    auto* item = new KXLISTULONG(value);
    if (!item) return KX_ERR_NO_MEMORY;
    int r = values.Insert(item, 0);
    // Insert has two success values, 0 and KXLIST_INSERT_OK; both are reported to the caller as 0.
    if (r != 0 && r != KXLIST_INSERT_OK) {
        delete item;
        return r;
    }
    return 0;
}

KXERROR::KXERROR(int c, u32 sev, int orig, int fixOpt, int fixd, u32 maxArgs)
    : arguments(maxArgs), code(c), severity(sev), origin(orig), fixOption(fixOpt), fixed(fixd) {}

// Retires the handle so that later lookups with it return null instead of a dangling pointer.
KXERROR::~KXERROR() {
    kxErrorHandleRelease(handle_);
}

int KXERROR::AddArgument(KXLISTITEM* item) {
    if (!item) return KX_ERR_NO_MEMORY;
    int r = arguments.Insert(item, 0);
    if (r != 0 && r != KXLIST_INSERT_OK) {
        delete item;
        return r;
    }
    return 0;
}

int KXERROR::AddArgument(u32 value) {
    return AddArgument(new KXLISTULONG(value));
}

void KXERROR::AddArguments(u32 arg1) {
    AddArgument(arg1);
}

void KXERROR::AddArguments(u32 arg1, u32 arg2) {
    // A lost first argument would shift the second into its place.
    if (AddArgument(arg1) == 0) AddArgument(arg2);
}

KXLOGERROR::KXLOGERROR(int c, u32 sev) : KXERROR(c, sev, 0, 0, 0, KXLIST_NO_LIMIT) {}

KXLOGERROR::KXLOGERROR(int c, u32 sev, u32 arg1) : KXERROR(c, sev, 0, 0, 0, KXLIST_NO_LIMIT) {
    AddArguments(arg1);
}

KXLOGERROR::KXLOGERROR(int c, u32 sev, u32 arg1, u32 arg2)
    : KXERROR(c, sev, 0, 0, 0, KXLIST_NO_LIMIT) {
    AddArguments(arg1, arg2);
}

// A logged error only informs: it is never marked as fixed, and the chosen option is reset.
int KXLOGERROR::Fix(KXERRFIX& fix) {
    fix.option = 0;
    fixed = 0;
    return 1;
}

ENGINE_FIX_ERROR::ENGINE_FIX_ERROR(int fixOpt, int c, u32 sev)
    : KXERROR(c, sev, 0, fixOpt, 0, KXLIST_NO_LIMIT) {}

ENGINE_FIX_ERROR::ENGINE_FIX_ERROR(int fixOpt, int c, u32 sev, u32 arg1)
    : KXERROR(c, sev, 0, fixOpt, 0, KXLIST_NO_LIMIT) {
    AddArguments(arg1);
}

ENGINE_FIX_ERROR::ENGINE_FIX_ERROR(int fixOpt, int c, u32 sev, u32 arg1, u32 arg2)
    : KXERROR(c, sev, 0, fixOpt, 0, KXLIST_NO_LIMIT) {
    AddArguments(arg1, arg2);
}

// Only option 1 marks the error as fixed; the passed KXERRFIX is not consulted.
int ENGINE_FIX_ERROR::Fix(KXERRFIX&) {
    if (fixOption == 1) {
        fixed = 1;
        return 0;
    }
    fixed = 0;
    return 1;
}
