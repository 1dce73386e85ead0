#include "core/kxdisk.h"
#include "ntapi/ntapi.h"

void kxCloseDiskHandle(KXOSHANDLE handle) { nt::NtClose(handle); }
