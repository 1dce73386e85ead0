// Files on the native interface: a DOS path ("C:\WINNT\...") opened below the
// NT device of its drive letter, and the boot-time host-file class that
// kxFileOpen makes for files outside the engine's own file systems.
#pragma once

#include "core/kxfile.h"
#include "ntapi/ntapi.h"

inline constexpr KXRESULT KX_ERR_FILE_SHORT_WRITE = 307;

// `path` begins with a drive letter and a colon; 1 when its first character
// is not a letter, 302 when the letter has no NT device; else the status of
// NtCreateFile (no sharing, normal attributes).
nt::NTSTATUS KX_OpenFile(nt::HANDLE* handle, const char* path, u32 access, u32 disposition);
nt::NTSTATUS KX_CloseFile(nt::HANDLE handle);

class WINNTBOOT_FILE : public FILE_BASE {
public:
    WINNTBOOT_FILE() = default;
    ~WINNTBOOT_FILE() override;
    int Open() override;
    int Close() override;
    int Read(void* buf, u32 len, u32* got) override;
    int Write(const void* buf, u32 len, u32* put) override;
    int Seek(s64 offset, u32 origin) override;
    int Tell(u64* pos) override;
    int Size(u64* size) override;
    int SetSize(u64 size) override;
    int GetAttributes(u32* attributes) override;
    int SetAttributes(u32 attributes) override;

    nt::HANDLE GetHandle() const { return handle; }

private:
    nt::HANDLE handle = nullptr;
};

// 0 with the object's position, the object's Tell error (position 0), or 4.
int kxFileTell(FILE_BASE* file, u64* pos);

// The system time: 100-ns units since 1601-01-01 UTC.
u64 ntfsGetCurrentTime();
