// Findings of the ext2 engine go to the error manager as repairable-kind
// errors. The ext2 code never offers the user a fix, so the fixable form's
// answer for an error left unfixed (always 7) would end every check at its
// first warning: only the listing's own verdict counts here.
#include "core/kxerrormgr.h"
#include "ext2_glue.h"

namespace {

constexpr u8 KIND_EXT2 = 9;

KXRESULT Verdict(int r, u32 severity, u32 handle) {
    if (r != KX_ERR_CANCELLED || severity == KX_SEV_CRITICAL) return static_cast<KXRESULT>(r);
    // A 7 for an error that is not critical and is still listed is the
    // fixable form's "left unfixed", not a stop.
    return KXERRORHANDLER(handle).GetErrorFromHandle() ? KX_OK : KX_ERR_CANCELLED;
}

}  // namespace

KXRESULT ifErrorLog(int fixable, u32 code, u32 severity) {
    if (!G_pErrorList) return KX_OK;
    u32 handle = 0;
    int r = G_pErrorList->LogError(fixable, KIND_EXT2, static_cast<int>(code), severity, &handle);
    return Verdict(r, severity, handle);
}

KXRESULT ifErrorLog1i(int fixable, u32 code, u32 severity, u32 arg1) {
    if (!G_pErrorList) return KX_OK;
    u32 handle = 0;
    int r = G_pErrorList->LogError(fixable, KIND_EXT2, static_cast<int>(code), severity, arg1, &handle);
    return Verdict(r, severity, handle);
}

KXRESULT ifErrorLog2i(int fixable, u32 code, u32 severity, u32 arg1, u32 arg2) {
    if (!G_pErrorList) return KX_OK;
    u32 handle = 0;
    int r = G_pErrorList->LogError(fixable, KIND_EXT2, static_cast<int>(code), severity, arg1, arg2, &handle);
    return Verdict(r, severity, handle);
}
