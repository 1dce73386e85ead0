// The engine's one debug printer. Traces go to the debugger output, to standard
// error when the DBG switch is set, and to the debug file when one is named.
#pragma once

#include "core/kxtypes.h"

// Formats into a bounded buffer; returns the number of characters formatted.
int dprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Where dprintf's lines go besides standard error and the debug file: the
// debugger of the running system, where there is one.
void kxDebuggerOutput(const char* text);

// The debug file's name while one is open, else null.
extern char* gDebugFileName;

void kxEnableDebugMessages(const char* text);
void kxDisableDebugMessages();

// The debug file while one is open.
class FILE_BASE;
extern FILE_BASE* gDebugFileHandle;
