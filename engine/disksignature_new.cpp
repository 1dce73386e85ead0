// A new disk signature from the system clock.
#include "core/kxdebug.h"
#include "engine/diskregistry.h"
#include "win32/systime.h"

u32 ntFormDiskSignature(disk_info_tag*) {
    dprintf("\nntFormDiskSignature ...");
    FILETIME t{};
    GetSystemTimeAsFileTime(&t);
    return ((t.dwHighDateTime << 16) | (t.dwLowDateTime >> 16)) + 1;
}
