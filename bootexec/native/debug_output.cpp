#include "core/kxdebug.h"

// Before Windows starts no debugger listens: the trace goes to standard
// error (DBG) and to the debug file only.
void kxDebuggerOutput(const char*) {}
