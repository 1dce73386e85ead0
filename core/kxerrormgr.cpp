/*
 * Keeps reported errors in a bounded list and tells each caller whether work may go on. The
 * shorter LogError forms build an error object and funnel it into LogError(KXERROR**, u32*), which
 * checks the limits, assigns a handle, inserts the error and then shows it through the bridge. A
 * repair can run inside that bridge call, so the result is worked out afterwards from fresh state.
 * The limits and the unfixed count belong to the current list contents and are set up while the
 * list is empty.
 */
#include "core/kxerrormgr.h"

#include "core/kxmem.h"
#include "core/uibridge.h"
#include "kxerror_handles.h"

KXERRORMGR* G_pErrorList = nullptr;

namespace {

// Insert has two success answers, 0 and KXLIST_INSERT_OK.
bool insertFailed(int r) {
    return r != 0 && r != KXLIST_INSERT_OK;
}

// List codes mean the error could not be kept: too many errors.
int listToTooMany(int r) {
    return (r == KXLIST_FULL || r == KXLIST_INSERT_OK) ? KX_ERR_TOO_MANY_ERRORS : r;
}

constexpr u8 FS_KIND_EXT2 = 9;

}  // namespace

KXERRORLIST::KXERRORLIST() = default;

KXERRORLIST::~KXERRORLIST() {
    KXERRORLIST::FlushErrors();
}

int KXERRORLIST::FindError(KXERROR*& error, u32 index) {
    KXLISTITEM* item = nullptr;
    // item starts null, so error becomes null if Retrieve finds nothing and leaves it untouched.
    int r = list_.Retrieve(item, index);
    error = static_cast<KXERROR*>(item);
    return r;
}

int KXERRORLIST::RemoveError() {
    return list_.Remove();
}

int KXERRORLIST::RemoveError(KXERROR*& error) {
    KXLISTITEM* item = nullptr;
    int r = list_.Remove(item);
    error = static_cast<KXERROR*>(item);
    return r;
}

int KXERRORLIST::InsertError(KXERROR* error) {
    return list_.Insert(error, 0);
}

int KXERRORLIST::FlushErrors() {
    return list_.FlushAll();
}

KXERRORMGR::KXERRORMGR() = default;

KXERRORMGR::~KXERRORMGR() {
    KXERRORMGR::FlushErrors();
}

int KXERRORMGR::FindError(KXERROR*& error, u32 index) {
    return KXERRORLIST::FindError(error, index);
}

int KXERRORMGR::RemoveError() {
    return KXERRORLIST::RemoveError();
}

int KXERRORMGR::RemoveError(KXERROR*& error) {
    return KXERRORLIST::RemoveError(error);
}

int KXERRORMGR::InsertError(KXERROR* error) {
    return KXERRORLIST::InsertError(error);
}

int KXERRORMGR::FlushErrors() {
    int r = KXERRORLIST::FlushErrors();
    // A failed flush may leave errors in the list, so their count is kept.
    if (r == 0) unfixed_ = 0;
    return r;
}

int KXERRORMGR::LimitUnfixedErrorsOfSeverity(u32 severity, u32 limit) {
    // Listed errors were counted under the old threshold; changing it now would make unfixed_
    // disagree with the list.
    if (list_.GetSize() != 0) return KXLIST_NOT_EMPTY;
    threshold_ = severity;
    limit_ = limit;
    unfixed_ = 0;
    return 0;
}

int KXERRORMGR::SetupErrorList(u32 listSize, u32 limit, u32 severity) {
    // The flush comes first because LimitUnfixedErrorsOfSeverity refuses a list that still holds
    // errors.
    if (int r = FlushErrors()) return r;
    if (int r = list_.SetMaxSize(listSize)) return r;
    return LimitUnfixedErrorsOfSeverity(severity, limit);
}

// Takes ownership of *error once it is non-null: the pointer is cleared and the object ends up in
// the list or deleted. The handle is written only after a successful insert.
int KXERRORMGR::LogError(KXERROR** error, u32* handle) {
    u32 cell = 0;
    if (!handle) handle = &cell;
    KXERROR* e = error ? *error : nullptr;
    if (!e) return KX_ERR_BAD_POINTER;
    *error = nullptr;

    if (list_.IsFull()) {
        delete e;
        return KX_ERR_TOO_MANY_ERRORS;
    }
    const bool counts = e->severity >= threshold_;
    // With limit 1, the first counting error passes at unfixed_ 0 and the second is dropped at 1,
    // before the bridge sees it.
    if (counts && unfixed_ >= limit_) {
        delete e;
        return KX_ERR_TOO_MANY_ERRORS;
    }
    const bool critical = e->severity == KX_SEV_CRITICAL;

    u32 h = kxErrorHandleAssign(e);
    if (h == 0) {
        delete e;
        return KX_ERR_NO_MEMORY;
    }
    e->handle_ = h;
    if (insertFailed(InsertError(e))) {
        delete e;
        return KX_ERR_TOO_MANY_ERRORS;
    }
    // Set before the bridge call, because a fix run from there may report through manager.
    e->manager = this;
    *handle = h;

    int result = ui ? ui->AddError(h) : 0;

    // A fix may report further errors or even empty the list; read the error
    // again through its handle rather than trusting the pointer.
    e = kxErrorHandleLookup(h);
    // The error is gone, so there is nothing to count and the bridge's answer stands.
    if (!e) return result;
    if (counts && e->fixed == 0) ++unfixed_;
    // The report that reaches a limit already says stop: with room for three errors, the third is
    // kept and still answers too many.
    if (result == 0 && (list_.IsFull() || unfixed_ >= limit_)) result = KX_ERR_TOO_MANY_ERRORS;
    // Comes last so that an unfixed critical error answers cancelled even when a limit was reached
    // too.
    if (critical && e->fixed == 0) result = KX_ERR_CANCELLED;
    return result;
}

int KXERRORMGR::LogNew(KXERROR* error, u32* handle) {
    // The callers pass the result of new directly, so null here means the allocation failed.
    if (!error) return KX_ERR_NO_MEMORY;
    return listToTooMany(LogError(&error, handle));
}

int KXERRORMGR::LogError(int code, u32 severity, u32* handle) {
    return LogNew(new KXLOGERROR(code, severity), handle);
}

int KXERRORMGR::LogError(int code, u32 severity, u32 arg1, u32* handle) {
    return LogNew(new KXLOGERROR(code, severity, arg1), handle);
}

int KXERRORMGR::LogError(int code, u32 severity, u32 arg1, u32 arg2, u32* handle) {
    return LogNew(new KXLOGERROR(code, severity, arg1, arg2), handle);
}

int KXERRORMGR::LogFixable(KXERROR* error, u32* handle) {
    if (!error) return KX_ERR_NO_MEMORY;
    u32 cell = 0;
    if (!handle) handle = &cell;
    int r = listToTooMany(LogError(&error, handle));
    if (r != 0) return r;
    // LogError cleared the local pointer, so the outcome is read through the handle; an error that
    // has vanished counts as not fixed.
    KXERROR* e = KXERRORHANDLER(*handle).GetErrorFromHandle();
    return (!e || e->fixed == 0) ? KX_ERR_CANCELLED : 0;
}

int KXERRORMGR::LogError(int fixable, u8 fsKind, int code, u32 severity, u32* handle) {
    // Any fixable value other than 1 becomes 0, and kinds other than ext2 ignore it.
    KXERROR* e = fsKind == FS_KIND_EXT2
                     ? static_cast<KXERROR*>(new ENGINE_FIX_ERROR(fixable == 1 ? 1 : 0, code, severity))
                     : new KXLOGERROR(code, severity);
    return LogFixable(e, handle);
}

int KXERRORMGR::LogError(int fixable, u8 fsKind, int code, u32 severity, u32 arg1, u32* handle) {
    KXERROR* e = fsKind == FS_KIND_EXT2
                     ? static_cast<KXERROR*>(
                           new ENGINE_FIX_ERROR(fixable == 1 ? 1 : 0, code, severity, arg1))
                     : new KXLOGERROR(code, severity, arg1);
    return LogFixable(e, handle);
}

int KXERRORMGR::LogError(int fixable, u8 fsKind, int code, u32 severity, u32 arg1, u32 arg2,
                         u32* handle) {
    KXERROR* e = fsKind == FS_KIND_EXT2
                     ? static_cast<KXERROR*>(
                           new ENGINE_FIX_ERROR(fixable == 1 ? 1 : 0, code, severity, arg1, arg2))
                     : new KXLOGERROR(code, severity, arg1, arg2);
    return LogFixable(e, handle);
}
