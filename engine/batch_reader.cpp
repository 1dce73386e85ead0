/*
 * Hands out the lines of a batch text one by one, from a file or from a byte buffer, whichever was
 * opened last. Next strips the CR LF and returns 1 at the end, and ended_ keeps it there until a
 * source is opened again. A line too long for the buffer is cut and flagged in overlong_ until the
 * next call.
 */
#include "core/kxfile.h"
#include "engine/batch_format.h"

KXBatchLineReader::~KXBatchLineReader() { Close(); }

KXRESULT KXBatchLineReader::Open(const char* path) {
    Close();
    stream_ = path ? kxFileOpen(path, "rb") : nullptr;
    ended_ = false;
    overlong_ = false;
    return stream_ ? KX_OK : KX_ERR_BATCH_NOT_FOUND;
}

void KXBatchLineReader::OpenBytes(const u8* bytes, u32 size) {
    Close();
    bytes_ = bytes;
    size_ = size;
    at_ = 0;
    ended_ = false;
    overlong_ = false;
}

void KXBatchLineReader::Close() {
    if (stream_) kxFileClose(stream_);
    stream_ = nullptr;
    bytes_ = nullptr;
}

bool KXBatchLineReader::Byte(u8* b) {
    if (bytes_) {
        if (at_ >= size_) return false;
        *b = bytes_[at_++];
        return true;
    }
    return kxFileRead(stream_, b, 1) == 1;
}

bool KXBatchLineReader::Failed() const { return stream_ && kxStreamError(stream_); }

KXRESULT KXBatchLineReader::Next(char* line) {
    overlong_ = false;
    line[0] = '\0';
    if ((!stream_ && !bytes_) || ended_) return 1;
    u32 n = 0;
    for (;;) {
        u8 b = 0;
        if (!Byte(&b)) {
            if (Failed()) return KX_ERR_BATCH_NOT_FOUND;
            ended_ = true;
            // The last line may lack its CR LF.
            if (n == 0 && !overlong_) return 1;
            line[n] = '\0';
            return KX_OK;
        }
        if (b == '\r') {
            // A CR without its LF stops the reading for good, while a bare LF is kept as part of
            // the line.
            if (!Byte(&b) || b != '\n') {
                ended_ = true;
                return Failed() ? KX_ERR_BATCH_NOT_FOUND : KX_ERR_BATCH_UNKNOWN;
            }
            line[n] = '\0';
            return KX_OK;
        }
        // One byte stays free for the null. The excess is still read, so the next call begins at a
        // new line.
        if (n < BATCH_LINE_SIZE - 1)
            line[n++] = static_cast<char>(b);
        else
            overlong_ = true;
    }
}
