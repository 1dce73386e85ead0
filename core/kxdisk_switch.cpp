/*
 * Keeps the program's argument list and answers questions about it. kxSetEngineArgs stores the
 * caller's pointers without copying, so the array and its strings must outlive their use here.
 * CMDLINE_ARGLIST says whether that list is valid, and both readers check it before touching the
 * array.
 */
#include <strings.h>

#include <cstring>

#include "core/kxswitch.h"

// The argument list belongs to the engine start, which sets it through
// kxSetEngineArgs; splitting a command-line string comes with the engine API.
u32 gulCmdLineFlags = 0;
char* gpcCmdLine = nullptr;
int giArgc = 0;
char** gpacArgv = nullptr;

void kxSetEngineArgs(int argc, char** argv) {
    giArgc = argv ? argc : 0;
    gpacArgv = argv;
    if (argv)
        gulCmdLineFlags = (gulCmdLineFlags & ~CMDLINE_UNSPLIT) | CMDLINE_ARGLIST;
    else
        gulCmdLineFlags &= ~CMDLINE_ARGLIST;
}

// Looks for arguments that begin with / or - and then name, ignoring case; name is only a prefix,
// so DBG also matches -dbgfile. The search runs on after a match, so the last one wins. KX_OK
// comes back even when nothing matched, and a null in out tells the caller so.
KXRESULT kxCheckForSwitch(const char* name, char** out, u32 withValue) {
    if (out) *out = nullptr;
    if (!(gulCmdLineFlags & CMDLINE_ARGLIST)) return gulCmdLineFlags & CMDLINE_UNSPLIT;
    std::size_t len = std::strlen(name);
    for (int i = 1; i < giArgc; ++i) {
        const char* arg = gpacArgv[i];
        if (!arg || (arg[0] != '/' && arg[0] != '-')) continue;
        if (strncasecmp(arg + 1, name, len) != 0) continue;
        if (withValue & SWITCH_WITH_VALUE) {
            if (i + 1 >= giArgc) return KX_ERR_BAD_ARGUMENT;
            if (out) *out = gpacArgv[++i];
        } else if (out) {
            *out = const_cast<char*>(arg);
        }
    }
    return KX_OK;
}

// May return null, as gpcCmdLine starts out null.
const char* kxProgramPath() {
    if ((gulCmdLineFlags & CMDLINE_ARGLIST) && giArgc > 0 && gpacArgv && gpacArgv[0]) return gpacArgv[0];
    return gpcCmdLine;
}
