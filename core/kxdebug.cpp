/*
 * Sends formatted trace lines to the debugger output and to either standard error or a debug file.
 * dprintf formats into a fixed buffer; while a file is open, CopyToDebugFile passes the text
 * through kxInsertCarriageReturns piece by piece and WriteDebugFile stores each piece. The enable
 * and disable calls own the shared handle and name that dprintf relies on.
 */
#include "core/kxdebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kxdisk.h"
#include "core/kxfile.h"
#include "kxdebug_cr.h"

// The debug file while one is named and open.
FILE_BASE* gDebugFileHandle = nullptr;
char* gDebugFileName = nullptr;

namespace {

constexpr std::size_t kLineBuffer = 2048;

// Writing the file may trace in turn; those lines stay off the file.
bool gInFileWrite = false;

bool WriteDebugFile(const char* text, std::size_t len) {
    u32 put = 0;
    gInFileWrite = true;
    int r = kxFileWrite(gDebugFileHandle, text, static_cast<u32>(len), &put);
    gInFileWrite = false;
    return r == 0 && put == len;
}

void CopyToDebugFile(const char* text, std::size_t len) {
    // Every line feed may need a carriage return: write in pieces rather than
    // into one buffer twice the size.
    char buf[kLineBuffer];
    std::size_t done = 0;
    while (done < len) {
        std::size_t written = 0;
        // Taken from the original text, so a "\r\n" pair split between two pieces gets no second
        // carriage return.
        char prev = done ? text[done - 1] : '\0';
        std::size_t used = kxInsertCarriageReturns(text + done, len - done, prev, buf, sizeof buf, &written);
        // Zero progress has to end the loop, or it would spin. The message avoids dprintf, which
        // would try the same file again.
        if (used == 0 || !WriteDebugFile(buf, written)) {
            std::fputs("\nDPRINTF: kxFileWrite error writing debug output to file.", stderr);
            return;
        }
        done += used;
    }
}

}  // namespace

std::size_t kxInsertCarriageReturns(const char* text, std::size_t len, char prev, char* out,
                                    std::size_t outSize, std::size_t* written) {
    std::size_t in = 0, o = 0;
    *written = 0;
    if (outSize == 0) return 0;
    while (in < len) {
        char before = in ? text[in - 1] : prev;
        bool needCr = text[in] == '\n' && before != '\r';
        std::size_t need = needCr ? 2 : 1;
        // A carriage return and its line feed go in together or not at all. With outSize 2048,
        // 2047 bytes are usable, so a run of line feeds stops after 1023.
        if (o + need > outSize - 1) break;
        if (needCr) out[o++] = '\r';
        out[o++] = text[in++];
    }
    out[o] = '\0';
    *written = o;
    return in;
}

int dprintf(const char* fmt, ...) {
    char buf[kLineBuffer];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    // vsnprintf returns the untruncated length, so the kept length is measured; it is at most
    // 2047.
    std::size_t len = std::strlen(buf);

    if ((gulKxFlags & KXF_DEBUG_STDERR) && !gDebugFileHandle) std::fputs(buf, stderr);
    kxDebuggerOutput(buf);
    if (gDebugFileHandle && !gInFileWrite) CopyToDebugFile(buf, len);
    return static_cast<int>(len);
}

void kxEnableDebugMessages(const char* text) {
    gulKxFlags |= KXF_DEBUG_STDERR;
    const char* eq = text ? std::strchr(text, '=') : nullptr;
    if (!eq) return;
    std::free(gDebugFileName);
    gDebugFileName = strdup(eq + 1);
    if (!gDebugFileName) return;
    if (gDebugFileHandle) kxFileClose(gDebugFileHandle);
    // Cleared before opening, so lines traced meanwhile do not reach the closed file.
    gDebugFileHandle = nullptr;
    FILE_BASE* file = kxFileOpen(gDebugFileName, KXF_MODE_CREATE, nullptr, nullptr);
    if (!file || kxFileSeek(file, 0, KXF_SEEK_END) != 0) {
        if (file) kxFileClose(file);
        dprintf("\nkxEnableDebugMessages: Error open file %s", gDebugFileName);
        std::free(gDebugFileName);
        gDebugFileName = nullptr;
        return;
    }
    gDebugFileHandle = file;
}

void kxDisableDebugMessages() {
    gulKxFlags &= ~KXF_DEBUG_STDERR;
    FILE_BASE* file = gDebugFileHandle;
    // Cleared before the close, so lines traced while closing skip this file.
    gDebugFileHandle = nullptr;
    if (file) kxFileClose(file);
    std::free(gDebugFileName);
    gDebugFileName = nullptr;
}
