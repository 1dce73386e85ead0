// The inspection log: the disks and tables as found at engine start, for support.
#pragma once

#include <string>

void InspectLogPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Everything logged since the last call with clear set.
std::string InspectLogCapture(bool clear);
