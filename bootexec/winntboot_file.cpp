// The boot-time host file: what kxFileOpen makes for files outside the
// engine's own file systems, on the native file calls.
#include "bootexec/ntfiles.h"
#include "core/kxdebug.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

constexpr u32 kOpenedForReading = KXF_STATUS_READ_ONLY | KXF_STATUS_BINARY;
constexpr u32 kOpenedForWriting = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY;
// Read and Write pass neither an event nor an offset. The native calls accept that on a handle
// opened for synchronous use, and such an open needs SYNCHRONIZE in its access mask.
constexpr nt::ACCESS_MASK kReadSync = nt::GENERIC_READ | nt::SYNCHRONIZE;
constexpr nt::ACCESS_MASK kReadWriteSync = nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE;
// The append right without the general write right lets data be added at the end of the file, but
// not written over what is there.
constexpr nt::ACCESS_MASK kReadAppendSync = nt::GENERIC_READ | nt::SYNCHRONIZE | nt::FILE_APPEND_DATA;

}  // namespace

// Closes a handle that Close was never called for or failed to close; the result is dropped, as a
// destructor cannot return it.
WINNTBOOT_FILE::~WINNTBOOT_FILE() {
    if (handle) KX_CloseFile(handle);
    handle = nullptr;
}

int WINNTBOOT_FILE::Open() {
    if (mode & KXF_MODE_TEXT) return KX_ERR_BAD_ARGUMENT;
    nt::ACCESS_MASK access = 0;
    nt::ULONG disposition = nt::FILE_OPEN;
    // The low byte of mode picks access and disposition together. Reading, read-write and append
    // keep FILE_OPEN and so fail on a missing file; FILE_CREATE fails on an existing one;
    // FILE_OVERWRITE_IF empties an existing file or makes a new one.
    switch (mode & 0xFF) {
        case KXF_MODE_READ: access = kReadSync; status = kOpenedForReading; break;
        case KXF_MODE_READWRITE: access = kReadWriteSync; status = kOpenedForWriting; break;
        case KXF_MODE_APPEND: access = kReadAppendSync; status = kOpenedForWriting; break;
        case KXF_MODE_CREATE_NEW:
            access = kReadWriteSync;
            disposition = nt::FILE_CREATE;
            status = kOpenedForWriting;
            break;
        case KXF_MODE_CREATE:
            access = kReadWriteSync;
            disposition = nt::FILE_OVERWRITE_IF;
            status = kOpenedForWriting;
            break;
        // No caller asks another mode; refused like the text mode.
        default: return KX_ERR_BAD_ARGUMENT;
    }
    // Whatever the native status was, the caller sees KX_ERR_FILE_CREATE. The status bits set
    // above are taken back, so that a later Write is refused.
    if (KX_OpenFile(&handle, completePath, access, disposition) != nt::STATUS_SUCCESS) {
        handle = nullptr;
        status = 0;
        return KX_ERR_FILE_CREATE;
    }
    position = 0;
    return KX_OK;
}

// Closing twice is harmless, as the second call finds no handle. After a failed close the handle
// is kept, and the destructor tries again.
int WINNTBOOT_FILE::Close() {
    if (!handle) return KX_OK;
    if (KX_CloseFile(handle) != nt::STATUS_SUCCESS) return KX_ERR_FILE_CLOSE;
    handle = nullptr;
    return KX_OK;
}

// Reads at the handle's own file position. A read that crosses the end succeeds with a smaller
// count; one that starts at the end gets STATUS_END_OF_FILE and returns KX_ERR_FILE_READ with a
// count of 0.
int WINNTBOOT_FILE::Read(void* buf, u32 len, u32* got) {
    *got = 0;
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtReadFile(handle, nullptr, nullptr, nullptr, &io, buf, len, nullptr, nullptr);
    if (st != nt::STATUS_SUCCESS) return KX_ERR_FILE_READ;
    if (io.Information > len) return KX_ERR_FILE_READ;
    // Fewer bytes than asked are no error: the count tells the caller.
    *got = static_cast<u32>(io.Information);
    // The new position is asked from the system rather than added up here, so an error of Tell can
    // be returned although the data and the count are valid.
    return Tell(&position);
}

int WINNTBOOT_FILE::Write(const void* buf, u32 len, u32* put) {
    *put = 0;
    if (!(status & KXF_STATUS_READ_WRITE)) {
        dprintf("KXFAT_FILE::Write: ERROR! File not opened for writing. ulFlags == %lu, kxRet == %lu\n", ul(status),
                ul(KX_ERR_BAD_ARGUMENT));
        return KX_ERR_BAD_ARGUMENT;
    }
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtWriteFile(handle, nullptr, nullptr, nullptr, &io, buf, len, nullptr, nullptr);
    *put = static_cast<u32>(io.Information > len ? len : io.Information);
    // The count is stored before this check, so the caller learns how much was written even on
    // failure. Neither this return nor the short write below updates position.
    if (st != nt::STATUS_SUCCESS || io.Information > len) return KX_ERR_FILE_WRITE;
    if (io.Information < len) return KX_ERR_FILE_SHORT_WRITE;
    return Tell(&position);
}

// The native call takes absolute positions only, so the origin is first turned into a base. With a
// file of 1000 bytes, offset -24 from the end gives 1000 - 24 = 976.
int WINNTBOOT_FILE::Seek(s64 offset, u32 origin) {
    s64 base = 0;
    u64 here = 0;
    switch (origin) {
        case KXF_SEEK_START: break;
        case KXF_SEEK_CURRENT:
            if (int r = Tell(&here)) return r;
            base = static_cast<s64>(here);
            break;
        case KXF_SEEK_END:
            if (int r = Size(&here)) return r;
            base = static_cast<s64>(here);
            break;
        default: return KX_ERR_BAD_ARGUMENT;
    }
    nt::FILE_POSITION_INFORMATION p{};
    p.CurrentByteOffset.QuadPart = base + offset;
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::ZwSetInformationFile(handle, &io, &p, sizeof p, nt::FilePositionInformation);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("WINNTBOOT_FILE::Seek error %lu", ul(static_cast<u32>(st)));
        return KX_ERR_FILE_SEEK;
    }
    // Reached only on success; a failed seek leaves the stored position as it was.
    position = static_cast<u64>(p.CurrentByteOffset.QuadPart);
    return KX_OK;
}

// On failure *pos becomes 0. Read and Write pass the member position here, so it is cleared as
// well.
int WINNTBOOT_FILE::Tell(u64* pos) {
    nt::FILE_POSITION_INFORMATION p{};
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::ZwQueryInformationFile(handle, &io, &p, sizeof p, nt::FilePositionInformation);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("WINNTBOOT_FILE::Tell error %lu", ul(static_cast<u32>(st)));
        *pos = 0;
        return KX_ERR_FILE_TELL;
    }
    *pos = static_cast<u64>(p.CurrentByteOffset.QuadPart);
    return KX_OK;
}

int WINNTBOOT_FILE::Size(u64* size) {
    nt::FILE_STANDARD_INFORMATION s{};
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::ZwQueryInformationFile(handle, &io, &s, sizeof s, nt::FileStandardInformation);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("WINNTBOOT_FILE::Size error %lu", ul(static_cast<u32>(st)));
        *size = 0;
        return KX_ERR_FILE_SIZE;
    }
    *size = static_cast<u64>(s.EndOfFile.QuadPart);
    return KX_OK;
}

int WINNTBOOT_FILE::SetSize(u64) { return KX_OK; }

int WINNTBOOT_FILE::GetAttributes(u32*) { return KX_ERR_FILE_UNSUPPORTED; }

int WINNTBOOT_FILE::SetAttributes(u32) { return KX_ERR_FILE_UNSUPPORTED; }

// Clears *pos on an error itself, whatever the Tell of the given file type left there.
int kxFileTell(FILE_BASE* file, u64* pos) {
    if (!file || !pos) return KX_ERR_BAD_ARGUMENT;
    int r = file->Tell(pos);
    if (r != KX_OK) *pos = 0;
    return r;
}
