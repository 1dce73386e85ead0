// The engine's one debug printer. Traces go to the debugger output, to standard
// error when the DBG switch is set, and to the debug file when one is named.
#pragma once

#include "core/kxtypes.h"

// Formats into a bounded buffer; returns the number of characters formatted.
int dprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void kxEnableDebugMessages(const char* text);
void kxDisableDebugMessages();
