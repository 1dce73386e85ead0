// DOS_FILE: a host file of the running system through the stream layer.
#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "win32/win32.h"

namespace {

// Both attribute methods apply this mask, so other bits, such as the directory bit, are neither
// reported nor set.
constexpr u32 kAttributeBits = KXF_ATTR_READONLY | KXF_ATTR_HIDDEN | KXF_ATTR_SYSTEM | KXF_ATTR_ARCHIVE;

// Matches the %lu of the dprintf calls, since variable arguments are not converted to the format's
// type.
unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

}  // namespace

DOS_FILE::~DOS_FILE() { Close(); }

// On failure stream stays null, so the object still counts as closed.
int DOS_FILE::OpenStream(const char* how) {
    stream = kxFileOpen(completePath, how);
    return stream ? KX_OK : KX_ERR_FILE_OPEN;
}

int DOS_FILE::Open() {
    bool text = (mode & KXF_MODE_TEXT) != 0;
    if (text && (mode & KXF_MODE_BINARY)) return KX_ERR_BAD_ARGUMENT;
    // Opening over a live stream would lose its handle, so the caller must Close first.
    if (stream || !completePath) return KX_ERR_BAD_ARGUMENT;
    // With neither flag given the file counts as binary.
    u32 kind = text ? KXF_STATUS_TEXT : KXF_STATUS_BINARY;
    switch (mode & 0xFF) {
        case KXF_MODE_READ:
            // A nonzero result means failure, which relies on KX_OK being zero.
            if (OpenStream(text ? "rt" : "rb")) return KX_ERR_FILE_OPEN;
            status = KXF_STATUS_READ_ONLY | kind;
            return KX_OK;
        case KXF_MODE_READWRITE:
            if (OpenStream(text ? "r+t" : "r+b")) return KX_ERR_FILE_OPEN;
            break;
        case KXF_MODE_APPEND:
            // Mode "a" creates a missing file, so a read-only open first proves that it exists.
            // That stream is closed before the real open replaces it.
            if (OpenStream("r")) return KX_ERR_FILE_OPEN;
            Close();
            if (OpenStream(text ? "at" : "ab")) return KX_ERR_FILE_CREATE;
            break;
        case KXF_MODE_CREATE_NEW:
            // Mode "w+" empties an existing file, so existence is tested before it is used.
            if (OpenStream("r") == KX_OK) {
                Close();
                return KX_ERR_FILE_EXISTS;
            }
            if (OpenStream(text ? "w+t" : "w+b")) return KX_ERR_FILE_CREATE;
            break;
        case KXF_MODE_CREATE:
            // Unlike the case above, this one replaces an existing file's contents.
            if (OpenStream(text ? "w+t" : "w+b")) return KX_ERR_FILE_CREATE;
            break;
        default: return KX_ERR_BAD_ARGUMENT;
    }
    // Set only after a successful open; Write and SetSize check it for permission.
    status = KXF_STATUS_READ_WRITE | kind;
    return KX_OK;
}

int DOS_FILE::Close() {
    if (!stream) return KX_OK;
    int r = kxFileClose(stream);
    // Cleared even if closing failed, so a later Close or the destructor does not close the handle
    // twice.
    stream = nullptr;
    return r != 0 ? KX_ERR_FILE_CLOSE : KX_OK;
}

int DOS_FILE::Read(void* buf, u32 len, u32* got) {
    if (!stream) return KX_ERR_BAD_ARGUMENT;
    u32 n = kxFileRead(stream, buf, len);
    if (got) *got = n;
    // A short read at end of file is no error; the caller sees it in got, which is set before this
    // check.
    if (kxStreamError(stream) && !kxStreamEof(stream)) return KX_ERR_FILE_READ;
    return Tell(&position);
}

int DOS_FILE::Write(const void* buf, u32 len, u32* put) {
    if (!stream) return KX_ERR_BAD_ARGUMENT;
    if (!(status & KXF_STATUS_READ_WRITE)) {
        dprintf("KXFAT_FILE::Write: ERROR! File not opened for writing. ulFlags == %lu, kxRet == %lu\n", ul(status),
                ul(0));
        return KX_ERR_BAD_ARGUMENT;
    }
    u32 n = kxFileWrite(stream, buf, len);
    // put receives the partial count even when the short write is then reported as an error.
    if (put) *put = n;
    if (n < len) return KX_ERR_FILE_WRITE;
    return Tell(&position);
}

int DOS_FILE::Seek(s64 offset, u32 origin) {
    int whence;
    switch (origin) {
        case KXF_SEEK_START: whence = KXS_SEEK_SET; break;
        case KXF_SEEK_CURRENT: whence = KXS_SEEK_CUR; break;
        case KXF_SEEK_END: whence = KXS_SEEK_END; break;
        default: return KX_ERR_BAD_ARGUMENT;
    }
    if (!stream) return KX_ERR_BAD_ARGUMENT;
    // At or beyond 4 GB no host file of the system reaches.
    if ((offset >> 32) > 0) return KX_ERR_FILE_SEEK;
    // Negative offsets get this far, since the range check only stops large positive ones; they
    // are needed to move back from the current position or the end.
    if (kxStreamSeek(stream, offset, whence) != 0) return KX_ERR_FILE_SEEK;
    return Tell(&position);
}

int DOS_FILE::Tell(u64* pos) {
    if (!stream || !pos) return KX_ERR_BAD_ARGUMENT;
    s64 p = kxStreamTell(stream);
    if (p == -1) return KX_ERR_FILE_TELL;
    *pos = static_cast<u64>(p);
    return KX_OK;
}

int DOS_FILE::Size(u64* size) {
    if (!size) return KX_ERR_BAD_ARGUMENT;
    *size = ~u64{0};
    // Measures by seeking to the end and back. The locals keep the position member untouched, and
    // the caller's value stays all ones unless each step succeeds.
    u64 here = 0, end = 0;
    int r = Tell(&here);
    if (r != KX_OK) {
        dprintf("DOS_FILE::Size: Failure getting the current file position (kxRet == %lu)\n", ul(r));
        return KX_ERR_FILE_SIZE;
    }
    if (kxStreamSeek(stream, 0, KXS_SEEK_END) != 0) {
        dprintf("DOS_FILE::Size: Failure seeking to end of file (kxRet == %lu)\n", ul(KX_ERR_FILE_SEEK));
        return KX_ERR_FILE_SIZE;
    }
    r = Tell(&end);
    if (r != KX_OK) {
        dprintf("DOS_FILE::Size: Failure getting the file position at end of file (kxRet == %lu)\n", ul(r));
        return KX_ERR_FILE_SIZE;
    }
    // Without this step the next Read or Write would start at the end of the file.
    if (kxStreamSeek(stream, static_cast<s64>(here), KXS_SEEK_SET) != 0) {
        dprintf("DOS_FILE::Size: Failure seeking to original file position (kxRet == %lu)\n", ul(KX_ERR_FILE_SEEK));
        return KX_ERR_FILE_SIZE;
    }
    *size = end;
    return KX_OK;
}

// The file really takes the new size, so a shorter rewrite leaves no old tail.
int DOS_FILE::SetSize(u64 size) {
    if (!stream || !(status & KXF_STATUS_READ_WRITE)) return KX_ERR_BAD_ARGUMENT;
    if (kxStreamSetSize(stream, size) != 0) return KX_ERR_FILE_WRITE;
    return KX_OK;
}

int DOS_FILE::GetAttributes(u32* attributes) {
    if (!attributes || !completePath) return KX_ERR_BAD_ARGUMENT;
    DWORD a = GetFileAttributesA(completePath);
    // Tested before masking: the failure value has all bits set and would otherwise pass for a
    // file with the four attributes.
    if (a == INVALID_FILE_ATTRIBUTES) return KX_ERR_FILE_GET_ATTRIBUTES;
    *attributes = a & kAttributeBits;
    return KX_OK;
}

int DOS_FILE::SetAttributes(u32 attributes) {
    if (!completePath) return KX_ERR_BAD_ARGUMENT;
    DWORD a = attributes & kAttributeBits;
    // Win32 expresses "no attributes" as FILE_ATTRIBUTE_NORMAL, so passing 0 clears the four bits.
    if (!SetFileAttributesA(completePath, a ? a : FILE_ATTRIBUTE_NORMAL)) return KX_ERR_FILE_SET_ATTRIBUTES;
    return KX_OK;
}
