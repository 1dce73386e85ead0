// What the program takes, for a user who asks or gives it what it does not
// know: shown at once, with nothing waited for.
#include <cstring>

#include "bootexec/bttymain.h"
#include "bootexec/console.h"

bool IsHelpRequest(const char* arg) {
    for (const char* h : {"--help", "-help", "/help", "-h", "/h", "-?", "/?"})
        if (std::strcmp(arg, h) == 0) return true;
    return false;
}

void PrintUsage() {
    kxPrintf("usage: ardboot /BAT=FILE [/LOG=FILE] [/PREF=NAME] [/DBG=FILE] [/NBS]\n"
             "The boot-time executor: the Session Manager starts it from BootExecute at the\n"
             "start of the machine, and it carries out the batch file on the volumes before\n"
             "Windows mounts them. Options begin with / or -, in any case.\n"
             "  /BAT=FILE   the batch file, such as C:\\WINNT\\system32\\KX_AX20.KXB\n"
             "  /LOG=FILE   a log of the run, made afresh\n"
             "  /PREF=NAME  accepted; it changes nothing\n"
             "  /DBG=FILE   the engine's trace\n"
             "  /NBS        no test for bad sectors\n"
             "It runs on the machine NTSIM_MACHINE names; `ntsim boot` starts it as the\n"
             "Session Manager does.\n");
}
