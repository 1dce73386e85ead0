// The host-file class of the boot-time build.
#include "bootexec/ntfiles.h"
#include "core/kxdebug.h"

FILE_BASE* kxNewHostFile(int* passSecondPath) {
    dprintf("kxFileOpen: Using NT Boot mode file I/O library\n");
    if (passSecondPath) *passSecondPath = 1;
    return new WINNTBOOT_FILE;
}
