// The stream layer of the windowed build over the Win32 file calls,
// unbuffered, with the text mode of the system's C library.
#include <algorithm>

#include "core/kxfile.h"
#include "win32/win32.h"

// One open file with its allowed directions. A read or write can return 0 for several reasons, and
// the eof and error flags tell them apart.
struct KXSTREAM : public KXOBJECT {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool text = true;
    bool append = false;
    bool readable = false;
    bool writable = false;
    // Set by a read that runs out of data and cleared by a successful seek.
    bool eof = false;
    // Once set it stays set until the stream is closed.
    bool error = false;
};

namespace {

struct OpenHow {
    DWORD access = 0;
    DWORD disposition = 0;
    bool append = false;
    bool readable = false;
    bool writable = false;
    bool text = true;
};

// The first letter picks access and disposition; after it '+' and one of 'b' or 't' may follow in
// either order, each at most once. So "r+b" opens an existing file for both directions in binary,
// while "rw", "rbt" and "r++" are refused.
bool ParseMode(const char* mode, OpenHow* how) {
    if (!mode) return false;
    switch (mode[0]) {
        case 'r': *how = {GENERIC_READ, OPEN_EXISTING, false, true, false, true}; break;
        case 'w': *how = {GENERIC_WRITE, CREATE_ALWAYS, false, false, true, true}; break;
        case 'a': *how = {GENERIC_WRITE, OPEN_ALWAYS, true, false, true, true}; break;
        default: return false;
    }
    bool plus = false, binary = false, text = false;
    for (const char* p = mode + 1; *p; ++p) {
        switch (*p) {
            case '+':
                if (plus) return false;
                plus = true;
                break;
            case 'b':
            case 't':
                if (binary || text) return false;
                (*p == 'b' ? binary : text) = true;
                break;
            default: return false;
        }
    }
    if (plus) {
        // The disposition is left alone: "w+" still empties the file and "r+" still needs an
        // existing one.
        how->access = GENERIC_READ | GENERIC_WRITE;
        how->readable = how->writable = true;
    }
    how->text = !binary;
    return true;
}

bool SetPointer(HANDLE h, s64 offset, DWORD origin, s64* newPos = nullptr) {
    LARGE_INTEGER d, pos;
    d.QuadPart = offset;
    pos.QuadPart = 0;
    if (!SetFilePointerEx(h, d, &pos, origin)) return false;
    if (newPos) *newPos = pos.QuadPart;
    return true;
}

u32 ReadBinary(KXSTREAM* s, u8* out, u32 count) {
    DWORD got = 0;
    if (!ReadFile(s->handle, out, count, &got, nullptr)) {
        s->error = true;
        return 0;
    }
    // A read that ends exactly at the end of the file does not set eof; the next one does.
    if (got < count) s->eof = true;
    return got;
}

// CR LF becomes LF; a CR before anything else stays.
u32 ReadText(KXSTREAM* s, u8* out, u32 count) {
    u8 raw[512];
    u32 produced = 0;
    while (produced < count) {
        // Each raw byte yields at most one output byte, so asking for no more than the room left
        // cannot overflow out. Pairs shrink the result and the loop asks again: for "a\r\nb" with
        // count 4, the first pass gives 3 bytes and the second finds the end.
        DWORD want = std::min<u32>(sizeof raw, count - produced);
        DWORD got = 0;
        if (!ReadFile(s->handle, raw, want, &got, nullptr)) {
            s->error = true;
            break;
        }
        if (got == 0) {
            s->eof = true;
            break;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (raw[i] != '\r') {
                out[produced++] = raw[i];
                continue;
            }
            if (i + 1 < got) {
                // Only the CR directly before an LF is dropped: "\r\r\n\n" becomes "\r\n\n".
                bool pair = raw[i + 1] == '\n';
                out[produced++] = pair ? '\n' : '\r';
                if (pair) ++i;
                continue;
            }
            // The CR ends this piece: the next byte decides.
            u8 next = 0;
            DWORD n = 0;
            if (!ReadFile(s->handle, &next, 1, &n, nullptr)) {
                s->error = true;
                out[produced++] = '\r';
                return produced;
            }
            // With n equal to 0 the CR was the last byte of the file and is kept.
            out[produced++] = (n == 1 && next == '\n') ? '\n' : '\r';
            // The byte looked at belongs to the next read, so the position steps back by one; if
            // it is another CR, it is then judged by its own successor.
            if (n == 1 && next != '\n' && !SetPointer(s->handle, -1, FILE_CURRENT)) {
                s->error = true;
                return produced;
            }
        }
    }
    return produced;
}

u32 WriteBinary(KXSTREAM* s, const u8* in, u32 count) {
    DWORD put = 0;
    // A partial write counts as an error too, though the bytes that did go out are returned.
    if (!WriteFile(s->handle, in, count, &put, nullptr) || put != count) s->error = true;
    return put;
}

// LF becomes CR LF.
u32 WriteText(KXSTREAM* s, const u8* in, u32 count) {
    u8 buf[1024];
    u32 done = 0;
    while (done < count) {
        u32 used = 0, taken = 0;
        // Room for two bytes is needed before taking one, since an LF grows to CR LF.
        while (done + taken < count && used + 2 <= sizeof buf) {
            u8 c = in[done + taken++];
            if (c == '\n') buf[used++] = '\r';
            buf[used++] = c;
        }
        DWORD put = 0;
        if (!WriteFile(s->handle, buf, used, &put, nullptr) || put != used) {
            s->error = true;
            // Counts source bytes of whole pieces only, so a piece that was partly written is left
            // out.
            return done;
        }
        done += taken;
    }
    // The count is of the caller's bytes: "a\nb\n" answers 4 although 6 bytes reach the file.
    return done;
}

}  // namespace

KXSTREAM* kxFileOpen(const char* name, const char* mode) {
    OpenHow how;
    if (!name || !ParseMode(mode, &how)) return nullptr;
    KXSTREAM* s = new KXSTREAM;
    if (!s) return nullptr;
    s->handle = CreateFileA(name, how.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, how.disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s->handle == INVALID_HANDLE_VALUE) {
        delete s;
        return nullptr;
    }
    s->text = how.text;
    s->append = how.append;
    s->readable = how.readable;
    s->writable = how.writable;
    // Starts the position at the end, so that kxStreamTell is right even before the first write.
    if (s->append && !SetPointer(s->handle, 0, FILE_END)) {
        CloseHandle(s->handle);
        delete s;
        return nullptr;
    }
    return s;
}

int kxFileClose(KXSTREAM* stream) {
    if (!stream) return -1;
    // Closing is where the data reach the volume, so its failure counts.
    BOOL ok = CloseHandle(stream->handle);
    delete stream;
    return ok ? 0 : -1;
}

u32 kxFileRead(KXSTREAM* stream, void* buf, u32 count) {
    if (!stream || (!buf && count)) return 0;
    if (!stream->readable) {
        stream->error = true;
        return 0;
    }
    u8* out = static_cast<u8*>(buf);
    return stream->text ? ReadText(stream, out, count) : ReadBinary(stream, out, count);
}

u32 kxFileWrite(KXSTREAM* stream, const void* buf, u32 count) {
    if (!stream || (!buf && count)) return 0;
    // Asking for the wrong direction sets the error flag, so the 0 returned is not taken for a
    // full disk or an empty request.
    if (!stream->writable) {
        stream->error = true;
        return 0;
    }
    // A seek, or a read in "a+" mode, may have moved the position since the last write; appended
    // data must still go to the end.
    if (stream->append && !SetPointer(stream->handle, 0, FILE_END)) {
        stream->error = true;
        return 0;
    }
    const u8* in = static_cast<const u8*>(buf);
    return stream->text ? WriteText(stream, in, count) : WriteBinary(stream, in, count);
}

int kxStreamSeek(KXSTREAM* stream, s64 offset, int whence) {
    if (!stream) return -1;
    // An unknown whence falls through to FILE_END here, but the test below refuses it before the
    // position moves.
    DWORD origin = whence == KXS_SEEK_SET ? FILE_BEGIN : whence == KXS_SEEK_CUR ? FILE_CURRENT : FILE_END;
    if ((whence != KXS_SEEK_SET && whence != KXS_SEEK_CUR && whence != KXS_SEEK_END) ||
        !SetPointer(stream->handle, offset, origin))
        return -1;
    stream->eof = false;
    return 0;
}

s64 kxStreamTell(KXSTREAM* stream) {
    s64 pos = -1;
    // Moving by 0 from the current position changes nothing and reports where it is.
    if (!stream || !SetPointer(stream->handle, 0, FILE_CURRENT, &pos)) return -1;
    return pos;
}

int kxStreamError(const KXSTREAM* stream) { return stream && stream->error ? 1 : 0; }

int kxStreamEof(const KXSTREAM* stream) { return stream && stream->eof ? 1 : 0; }

int kxStreamSetSize(KXSTREAM* stream, u64 size) {
    // The size is passed on as a signed offset, and anything larger would turn negative.
    if (!stream || !stream->writable || size > 0x7FFFFFFFFFFFFFFFull) return -1;
    s64 here = kxStreamTell(stream);
    // SetEndOfFile cuts or extends at the current position, so the position has to go there first.
    // From position 10 with size 12, it moves to 12, sets the end and returns to 10.
    if (here < 0 || !SetPointer(stream->handle, static_cast<s64>(size), FILE_BEGIN)) return -1;
    bool ok = SetEndOfFile(stream->handle);
    // The old position is restored even when setting the end failed.
    if (!SetPointer(stream->handle, here, FILE_BEGIN)) return -1;
    return ok ? 0 : -1;
}
