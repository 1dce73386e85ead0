#include "bootexec/ntsystem.h"

// The boot-time build runs before Windows NT 4 starts: it is that system.
u32 osGetVersion() { return 0x20000; }
