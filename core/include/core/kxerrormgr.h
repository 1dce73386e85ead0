// The error manager: every finding the engine wants a person to see is logged
// here, shown through `ui`, and counted against the limit of unfixed errors.
#pragma once

#include "core/kxerror.h"

class KXERRORLIST : public KXOBJECT {
public:
    KXERRORLIST();
    KXERRORLIST(const KXERRORLIST&) = delete;
    KXERRORLIST& operator=(const KXERRORLIST&) = delete;
    virtual ~KXERRORLIST();
    virtual int FindError(KXERROR*& error, u32 index);
    virtual int RemoveError();
    virtual int RemoveError(KXERROR*& error);
    virtual int InsertError(KXERROR* error);
    virtual int FlushErrors();

protected:
    KXLIST list_{KXLIST_NO_LIMIT};
};

class KXERRORMGR : public KXERRORLIST {
public:
    KXERRORMGR();
    ~KXERRORMGR() override;

    int FlushErrors() override;
    int LimitUnfixedErrorsOfSeverity(u32 severity, u32 limit);
    int SetupErrorList(u32 listSize, u32 limit, u32 severity);

    // Every form takes over the error: on return the caller never deletes it.
    // `handle` may be null; when given it receives the error's handle.
    int LogError(KXERROR** error, u32* handle);
    int LogError(int code, u32 severity, u32* handle);
    int LogError(int code, u32 severity, u32 arg1, u32* handle);
    int LogError(int code, u32 severity, u32 arg1, u32 arg2, u32* handle);
    // fsKind 9 makes a repairable error (fix option = fixable); any other kind
    // an error that is only reported. 0 only when the error ended up fixed.
    int LogError(int fixable, u8 fsKind, int code, u32 severity, u32* handle);
    int LogError(int fixable, u8 fsKind, int code, u32 severity, u32 arg1, u32* handle);
    int LogError(int fixable, u8 fsKind, int code, u32 severity, u32 arg1, u32 arg2, u32* handle);

    u32 GetErrorCount() const { return list_.GetSize(); }
    u32 GetUnfixedCount() const { return unfixed_; }
    u32 GetThreshold() const { return threshold_; }
    u32 GetLimit() const { return limit_; }

private:
    int FindError(KXERROR*& error, u32 index) override;
    int RemoveError() override;
    int RemoveError(KXERROR*& error) override;
    int InsertError(KXERROR* error) override;

    int LogNew(KXERROR* error, u32* handle);
    int LogFixable(KXERROR* error, u32* handle);

    u32 threshold_ = KX_SEV_CRITICAL;
    u32 limit_ = 0xFFFFFFFFu;
    u32 unfixed_ = 0;
};

// The one error manager of the engine, from library open to library close.
extern KXERRORMGR* G_pErrorList;
