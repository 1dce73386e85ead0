#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/inspectlog.h"
#include "core/kxdebug.h"

// Kept in memory for now: the file "kx_info.txt" is opened by the engine
// start, which comes later.
static std::string gInspectLog;

void InspectLogPrintf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    gInspectLog += buf;
    dprintf("%s", buf);
}

std::string InspectLogCapture(bool clear) {
    std::string s = gInspectLog;
    if (clear) gInspectLog.clear();
    return s;
}
