// The windowed build's debugger output.
#include "core/kxdebug.h"
#include "win32/win32.h"

void kxDebuggerOutput(const char* text) { OutputDebugStringA(text); }
