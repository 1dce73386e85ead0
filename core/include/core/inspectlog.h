// The inspection log: the disks and tables as found at engine start, for
// support. The engine start opens the log file; while it is open every line
// goes into it, and always to the debug printer.
#pragma once

#include <string>

class FILE_BASE;

void InspectLogPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The open log file, or null; the engine start sets it and closes it again.
void kxSetInspectLogFile(FILE_BASE* file);
FILE_BASE* kxInspectLogFile();

// Everything logged since the last call with clear set.
std::string InspectLogCapture(bool clear);
