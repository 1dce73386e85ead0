// The stream layer of the boot-time build: the batch reader, the log file
// and the ext2 code open plain DOS paths through the native file calls.
// There is no C library text mode before Windows: "t" changes nothing.
#include "bootexec/ntfiles.h"
#include "core/kxfile.h"

// Gives callers a small stream interface, with open, read, write, seek, tell and resize, over one
// native file handle. The object owns the handle from kxFileOpen to kxFileClose, and the system
// keeps the file position, so nothing is buffered here. Transfer carries both reads and writes and
// records their outcome in eof and error, which callers ask for afterwards because a count of 0
// alone doesn't tell the two apart.
struct KXSTREAM : public KXOBJECT {
    nt::HANDLE handle = nullptr;
    bool eof = false;
    bool error = false;
};

namespace {

struct How {
    u32 access;
    u32 disposition;
};

// By the first character of the mode; "w+" opens for writing only.
How Mode(const char* mode) {
    // A null mode counts as "r", and "r+" also opens for reading only, since the second character
    // is not looked at.
    switch (mode ? mode[0] : 'r') {
        // Append access without general write access makes the system put each write at the end of
        // the file, wherever the position is.
        case 'a': return {nt::SYNCHRONIZE | nt::FILE_APPEND_DATA, nt::FILE_OPEN_IF};
        case 'd': return {nt::GENERIC_READ | nt::GENERIC_WRITE | nt::DELETE, nt::FILE_SUPERSEDE};
        case 'w': return {nt::GENERIC_WRITE | nt::SYNCHRONIZE, nt::FILE_OVERWRITE_IF};
        default: return {nt::GENERIC_READ | nt::SYNCHRONIZE, nt::FILE_OPEN};
    }
}

u32 Transfer(KXSTREAM* s, bool write, void* buf, u32 count) {
    if (!s || (count > 0 && !buf)) return 0;
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = write ? nt::NtWriteFile(s->handle, nullptr, nullptr, nullptr, &io, buf, count, nullptr, nullptr)
                            : nt::NtReadFile(s->handle, nullptr, nullptr, nullptr, &io, buf, count, nullptr, nullptr);
    if (st == nt::STATUS_END_OF_FILE) {
        s->eof = true;
        return 0;
    }
    if (st != nt::STATUS_SUCCESS) {
        s->error = true;
        return 0;
    }
    // A short read marks the end at once: asking for 512 with 100 left returns 100 and sets eof. A
    // read that stops exactly at the end leaves it clear, and the next one sets it.
    if (!write && io.Information < count) s->eof = true;
    return static_cast<u32>(io.Information > count ? count : io.Information);
}

bool SetPosition(KXSTREAM* s, s64 pos) {
    if (pos < 0) return false;
    nt::FILE_POSITION_INFORMATION p{};
    p.CurrentByteOffset.QuadPart = pos;
    nt::IO_STATUS_BLOCK io{};
    return nt::ZwSetInformationFile(s->handle, &io, &p, sizeof p, nt::FilePositionInformation) == nt::STATUS_SUCCESS;
}

}  // namespace

KXSTREAM* kxFileOpen(const char* name, const char* mode) {
    if (!name) return nullptr;
    How how = Mode(mode);
    nt::HANDLE h = nullptr;
    if (KX_OpenFile(&h, name, how.access, how.disposition) != nt::STATUS_SUCCESS) return nullptr;
    auto* s = new KXSTREAM;
    // KXOBJECT's new returns null when memory runs out; the handle has no owner yet and must be
    // closed here.
    if (!s) {
        KX_CloseFile(h);
        return nullptr;
    }
    s->handle = h;
    return s;
}

int kxFileClose(KXSTREAM* stream) {
    if (!stream) return -1;
    nt::NTSTATUS st = KX_CloseFile(stream->handle);
    // The object goes even if the close failed, so the stream must not be used again after a
    // result of -1.
    delete stream;
    return st == nt::STATUS_SUCCESS ? 0 : -1;
}

u32 kxFileRead(KXSTREAM* stream, void* buf, u32 count) { return Transfer(stream, false, buf, count); }

u32 kxFileWrite(KXSTREAM* stream, const void* buf, u32 count) {
    // Only read from when writing.
    return Transfer(stream, true, const_cast<void*>(buf), count);
}

int kxStreamSeek(KXSTREAM* stream, s64 offset, int whence) {
    if (!stream) return -1;
    s64 base = 0;
    if (whence == KXS_SEEK_CUR || whence == KXS_SEEK_END) {
        // For KXS_SEEK_END here starts at -1, so a failed size query is caught by the same test as
        // a failed tell.
        s64 here = whence == KXS_SEEK_CUR ? kxStreamTell(stream) : -1;
        if (whence == KXS_SEEK_END) {
            nt::FILE_STANDARD_INFORMATION info{};
            nt::IO_STATUS_BLOCK io{};
            if (nt::ZwQueryInformationFile(stream->handle, &io, &info, sizeof info, nt::FileStandardInformation) ==
                nt::STATUS_SUCCESS)
                here = info.EndOfFile.QuadPart;
        }
        if (here < 0) return -1;
        base = here;
    } else if (whence != KXS_SEEK_SET) {
        return -1;
    }
    // In a file of 100 bytes, -10 from the end gives 90. From position 40, -50 gives -10, which
    // SetPosition refuses, so position and eof stay as they were.
    if (!SetPosition(stream, base + offset)) return -1;
    // Only eof is cleared; an earlier read or write error stays on the stream.
    stream->eof = false;
    return 0;
}

s64 kxStreamTell(KXSTREAM* stream) {
    if (!stream) return -1;
    nt::FILE_POSITION_INFORMATION p{};
    nt::IO_STATUS_BLOCK io{};
    if (nt::ZwQueryInformationFile(stream->handle, &io, &p, sizeof p, nt::FilePositionInformation) != nt::STATUS_SUCCESS)
        return -1;
    return p.CurrentByteOffset.QuadPart;
}

int kxStreamError(const KXSTREAM* stream) { return stream && stream->error ? 1 : 0; }

int kxStreamEof(const KXSTREAM* stream) { return stream && stream->eof ? 1 : 0; }

int kxStreamSetSize(KXSTREAM* stream, u64 size) {
    // Anything above the largest signed 64-bit value would turn negative in the cast below.
    if (!stream || size > 0x7FFFFFFFFFFFFFFFull) return -1;
    nt::FILE_END_OF_FILE_INFORMATION e{};
    e.EndOfFile.QuadPart = static_cast<s64>(size);
    nt::IO_STATUS_BLOCK io{};
    return nt::ZwSetInformationFile(stream->handle, &io, &e, sizeof e, nt::FileEndOfFileInformation) ==
                   nt::STATUS_SUCCESS
               ? 0
               : -1;
}
