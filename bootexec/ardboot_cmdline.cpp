// The command line as the Session Manager passes it: one string, blanks
// between the arguments.
#include "bootexec/ardboot.h"

bool SplitCommandLine(char* line, int* argc, char** argv) {
    int n = 0;
    char* p = line;
    for (;;) {
        if (n == ARDBOOT_MAX_ARGS) {
            *argc = n;
            return false;
        }
        argv[n++] = p;
        while (*p && *p != ' ') ++p;
        while (*p == ' ') *p++ = '\0';
        if (!*p) break;
    }
    *argc = n;
    return true;
}
