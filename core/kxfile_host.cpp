// The host-file class of the windowed build. The boot-time build supplies its
// own body of this one function, with its native host file (which receives
// the second path).
#include "core/kxdebug.h"
#include "core/kxfile.h"

FILE_BASE* kxNewHostFile(int* passSecondPath) {
    dprintf("kxFileOpen: Using standard file I/O library (fopen)\n");
    if (passSecondPath) *passSecondPath = 0;
    return new DOS_FILE;
}
