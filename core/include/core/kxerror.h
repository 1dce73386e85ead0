// Error objects of the error manager: what was found, how bad it is, its
// arguments, and (for repairable findings) the fix the user may choose.
#pragma once

#include "core/kxlist.h"
#include "core/kxtypes.h"

inline constexpr u32 KX_SEV_INFO = 32;
inline constexpr u32 KX_SEV_WARNING = 64;
inline constexpr u32 KX_SEV_ERROR = 96;
inline constexpr u32 KX_SEV_CRITICAL = 128;

inline constexpr int KX_ERR_TOO_MANY_ERRORS = 983;
inline constexpr int KX_ERR_FIX_FAILED = 990;

// The fix request handed to KXERROR::Fix: the chosen option and any values
// that go with it.
struct KXERRFIX : public KXOBJECT {
    u32 option = 0;
    KXLIST values{KXLIST_NO_LIMIT};

    // Appends a KXLISTULONG; 3 when it cannot be allocated, else Insert's result.
    int AddValue(u32 value);
};

class KXERRORMGR;

class KXERROR : public KXLISTITEM {
public:
    KXERROR(int code, u32 severity, int origin, int fixOption, int fixed, u32 maxArgs);
    ~KXERROR() override;

    // 0 means fixed.
    virtual int Fix(KXERRFIX& fix) = 0;

    // The 32-bit handle the bridge knows this error by; 0 until it is logged.
    u32 GetHandle() const { return handle_; }

    KXLIST arguments;
    KXERRORMGR* manager = nullptr;
    int code;
    u32 severity;
    int origin;
    int fixOption;
    int fixed;

protected:
    // Appends an argument item after the list cursor; an item the list refuses
    // is deleted. 0 when the item was added.
    int AddArgument(KXLISTITEM* item);
    int AddArgument(u32 value);
    void AddArguments(u32 arg1);
    void AddArguments(u32 arg1, u32 arg2);

private:
    friend class KXERRORMGR;
    u32 handle_ = 0;
};

// An error that is only reported; it never fixes.
class KXLOGERROR : public KXERROR {
public:
    KXLOGERROR(int code, u32 severity);
    KXLOGERROR(int code, u32 severity, u32 arg1);
    KXLOGERROR(int code, u32 severity, u32 arg1, u32 arg2);
    int Fix(KXERRFIX& fix) override;
};

// An error the engine can repair: fix option 1 always succeeds.
class ENGINE_FIX_ERROR : public KXERROR {
public:
    ENGINE_FIX_ERROR(int fixOption, int code, u32 severity);
    ENGINE_FIX_ERROR(int fixOption, int code, u32 severity, u32 arg1);
    ENGINE_FIX_ERROR(int fixOption, int code, u32 severity, u32 arg1, u32 arg2);
    int Fix(KXERRFIX& fix) override;
};

// Turns the 32-bit handle of a logged error back into the error. A handle
// names one live error; once the error is deleted its handle names nothing.
class KXERRORHANDLER : public KXLISTITEM {
public:
    explicit KXERRORHANDLER(u32 h = 0) : handle(h) {}
    KXERROR* GetErrorFromHandle() const { return GetErrorFromHandle(handle); }
    static KXERROR* GetErrorFromHandle(u32 handle);

    u32 handle;
};
