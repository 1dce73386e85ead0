// The disk handles of the windowed build.
#include "core/kxdisk.h"
#include "win32/win32.h"

void kxCloseDiskHandle(KXOSHANDLE handle) { CloseHandle(handle); }
