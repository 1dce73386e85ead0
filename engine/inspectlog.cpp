/*
 * Keeps the inspection log kx_info.txt in the batch directory and preserves the first one as
 * kx_orig.txt. Starting creates the file, registers its handle and writes a dated header through
 * InspectLogPrintf; stopping unregisters it, tries the copy and closes it. The registered handle
 * is the shared state: a start while one is set does nothing, and a stop without one returns at
 * once.
 */
#include <cstdio>
#include <vector>

#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/kxtime.h"
#include "engine/batchdir.h"
#include "engine/enapi.h"

namespace {

void LogFileName(char* out, std::size_t size, const char* fmt) {
    char dir[KX_MAX_PATH];
    GetBatchFileDir(dir);
    std::snprintf(out, size, fmt, dir);
}

// kx_info.txt whole into the first copy ever made.
void CopyLog(FILE_BASE* log, FILE_BASE* copy) {
    u64 size = 0;
    // Read and write take 32-bit counts, so a size of 0xFFFFFFFF or more is refused before the
    // narrowing cast below.
    if (kxFileSize(log, &size) != KX_OK || size >= 0xFFFFFFFFu) {
        dprintf("\nStopInspectingLog: Error get size of log file.");
        return;
    }
    // The extra byte gives an empty log a buffer too; it is neither read into nor written.
    std::vector<char> text(static_cast<std::size_t>(size) + 1);
    u32 got = 0, put = 0;
    u32 want = static_cast<u32>(size);
    if (kxFileSeek(log, 0, KXF_SEEK_START) != KX_OK || kxFileRead(log, text.data(), want, &got) != KX_OK ||
        got != want || kxFileWrite(copy, text.data(), want, &put) != KX_OK || put != want)
        dprintf("\nStopInspectingLog: Error reading the existing log file.");
}

}  // namespace

void StartInspectLog() {
    if (enEngineHost().bootTime || kxInspectLogFile()) return;
    char name[KX_MAX_PATH + 16];
    LogFileName(name, sizeof name, "%skx_info.txt");
    FILE_BASE* file = kxFileOpen(name, KXF_MODE_CREATE, nullptr, nullptr);
    if (!file) {
        dprintf("StartInspectLog: Error opening file %s\r\n", name);
        return;
    }
    kxSetInspectLogFile(file);
    KX_DATE d{};
    KX_TIME t{};
    kxDateGet(&d);
    kxTimeGet(&t);
    InspectLogPrintf("Tolvane Drevault -- WindowsNT engine edition.\r\n");
    InspectLogPrintf("Date Generated: %02u/%02u/%02u %02u:%02u:%02u\r\n\r\n", unsigned{d.month}, unsigned{d.day},
                     unsigned{d.year} % 100u, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
}

void StopInspectingLog() {
    FILE_BASE* log = kxInspectLogFile();
    if (!log) return;
    // Unregistered before the copy and the close, so that kxInspectLogFile no longer hands out a
    // handle about to be closed.
    kxSetInspectLogFile(nullptr);
    char name[KX_MAX_PATH + 16];
    LogFileName(name, sizeof name, "%skx_orig.txt");
    // Create-new fails once the file exists: it keeps the machine's first log.
    FILE_BASE* copy = kxFileOpen(name, KXF_MODE_CREATE_NEW, nullptr, nullptr);
    if (copy) {
        CopyLog(log, copy);
        kxFileClose(copy);
    }
    kxFileClose(log);
}
