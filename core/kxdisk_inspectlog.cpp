#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/kxfile.h"

namespace {

FILE_BASE* gInspectLogFile = nullptr;
std::string gInspectLog;

}  // namespace

void kxSetInspectLogFile(FILE_BASE* file) { gInspectLogFile = file; }

FILE_BASE* kxInspectLogFile() { return gInspectLogFile; }

void InspectLogPrintf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    u32 len = static_cast<u32>(std::strlen(buf));
    gInspectLog += buf;
    // A line the log cannot take is still traced; the log is for support
    // and never stops the engine.
    u32 put = 0;
    if (gInspectLogFile) kxFileWrite(gInspectLogFile, buf, len, &put);
    dprintf("%s", buf);
}

std::string InspectLogCapture(bool clear) {
    std::string s = gInspectLog;
    if (clear) gInspectLog.clear();
    return s;
}
