// The system time, from the machine's clock.
#pragma once

#include "win32/registry.h"

// UTC in 100-nanosecond units since 1601-01-01. Without a machine the host
// clock answers.
void GetSystemTimeAsFileTime(FILETIME* time);
