// The engine's file interface: one class over host files of the running
// system and files inside the engine's own file systems, chosen by
// kxFileOpen; and a plain stream layer for the batch file and the logs.
#pragma once

#include "core/kxobject.h"
#include "core/kxpart.h"
#include "core/kxtypes.h"

// Open modes: the low byte says how, the bits above it how far.
inline constexpr u32 KXF_MODE_READ = 0x01;
inline constexpr u32 KXF_MODE_READWRITE = 0x02;
inline constexpr u32 KXF_MODE_APPEND = 0x04;
inline constexpr u32 KXF_MODE_CREATE_NEW = 0x10;
inline constexpr u32 KXF_MODE_CREATE = 0x20;  // create or open; host files are truncated
inline constexpr u32 KXF_MODE_ENGINE_IO = 0x40;
inline constexpr u32 KXF_MODE_NO_OPEN = 0x80;  // set up only, for the attribute calls
inline constexpr u32 KXF_MODE_TEXT = 0x100;
inline constexpr u32 KXF_MODE_BINARY = 0x200;

// Status word of an open file.
inline constexpr u32 KXF_STATUS_READ_ONLY = 0x10000;
inline constexpr u32 KXF_STATUS_READ_WRITE = 0x20000;
inline constexpr u32 KXF_STATUS_TEXT = 0x100;
inline constexpr u32 KXF_STATUS_BINARY = 0x200;

// Seek origins.
inline constexpr u32 KXF_SEEK_CURRENT = 0x1000;
inline constexpr u32 KXF_SEEK_START = 0x2000;
inline constexpr u32 KXF_SEEK_END = 0x4000;

// File attributes as the system keeps them.
inline constexpr u32 KXF_ATTR_READONLY = 0x01;
inline constexpr u32 KXF_ATTR_HIDDEN = 0x02;
inline constexpr u32 KXF_ATTR_SYSTEM = 0x04;
inline constexpr u32 KXF_ATTR_ARCHIVE = 0x20;

inline constexpr KXRESULT KX_ERR_FILE_UNSUPPORTED = 1;  // not supported for this file system or class
inline constexpr KXRESULT KX_ERR_FILE_EXISTS = 300;
inline constexpr KXRESULT KX_ERR_FILE_OPEN = 301;
inline constexpr KXRESULT KX_ERR_FILE_CREATE = 302;
inline constexpr KXRESULT KX_ERR_FILE_CLOSE = 303;
inline constexpr KXRESULT KX_ERR_FILE_READ = 304;
inline constexpr KXRESULT KX_ERR_FILE_SHORT_READ = 305;
inline constexpr KXRESULT KX_ERR_FILE_WRITE = 306;
inline constexpr KXRESULT KX_ERR_FILE_SEEK = 308;
inline constexpr KXRESULT KX_ERR_FILE_TELL = 309;
inline constexpr KXRESULT KX_ERR_FILE_SIZE = 310;
inline constexpr KXRESULT KX_ERR_FILE_SET_ATTRIBUTES = 311;
inline constexpr KXRESULT KX_ERR_FILE_GET_ATTRIBUTES = 312;
inline constexpr KXRESULT KX_ERR_NO_FILE_IO = 321;

class FILE_BASE : public KXOBJECT {
public:
    FILE_BASE() = default;
    FILE_BASE(const FILE_BASE&) = delete;
    FILE_BASE& operator=(const FILE_BASE&) = delete;

    virtual ~FILE_BASE();
    virtual int Init(const char* name, u32 mode, partition_info_tag* pi, const char* secondPath);
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Read(void* buf, u32 len, u32* got);
    virtual int Write(const void* buf, u32 len, u32* put);
    virtual int Seek(s64 offset, u32 origin);
    virtual int Tell(u64* pos);
    virtual int Size(u64* size);
    virtual int SetSize(u64 size);
    virtual int GetAttributes(u32* attributes);
    virtual int SetAttributes(u32 attributes);
    virtual int fgets(void* buf, u32 size);

    const char* GetName() const { return name; }
    const char* GetCompletePath() const { return completePath; }
    const char* GetSecondPath() const { return secondPath; }
    u32 GetMode() const { return mode; }
    u32 GetStatus() const { return status; }
    u64 GetPosition() const { return position; }
    partition_info_tag* GetPi() const { return pi; }

protected:
    char* name = nullptr;
    u32 mode = 0;
    partition_info_tag* pi = nullptr;
    char* secondPath = nullptr;
    char* completePath = nullptr;
    u64 position = 0;
    u32 status = 0;
};

struct KXSTREAM;

// A host file of the running system, through the stream layer below.
class DOS_FILE : public FILE_BASE {
public:
    DOS_FILE() = default;
    ~DOS_FILE() override;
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

private:
    int OpenStream(const char* how);

    KXSTREAM* stream = nullptr;
};

// Object layer. kxFileOpen answers a ready file or null; why it failed goes
// to the debug output only.
FILE_BASE* kxFileOpen(const char* path, u32 mode, partition_info_tag* pi, const char* secondPath);
int kxFileClose(FILE_BASE* file);
int kxFileRead(FILE_BASE* file, void* buf, u32 len, u32* got);
int kxFileWrite(FILE_BASE* file, const void* buf, u32 len, u32* put);
int kxFileSeek(FILE_BASE* file, s64 offset, u32 origin);
int kxFileSize(FILE_BASE* file, u64* size);
int kxFileSetSize(FILE_BASE* file, u64 size);
int kxFileGetAttributes(const char* path, u32* attributes, partition_info_tag* pi);
int kxFileSetAttributes(const char* path, u32 attributes, partition_info_tag* pi);

// The FAT engine's file class lives in the FAT engine, which hands its maker
// over here when it is part of the program; until then files inside FAT
// volumes are not supported.
using KX_ENGINE_FILE_MAKER = FILE_BASE* (*)();
void kxSetFatFileMaker(KX_ENGINE_FILE_MAKER maker);
// Likewise the NTFS engine's file class.
void kxSetNtfsFileMaker(KX_ENGINE_FILE_MAKER maker);

// The path with the partition's drive letter in front unless it has one;
// the caller frees *out with kxFreeMemory.
int CreateCompletePath(const char* path, partition_info_tag* pi, char** out);

// The host-file class of the running program, unopened and not initialised;
// *passSecondPath says whether its Init receives the second path. Null when
// it cannot be allocated.
FILE_BASE* kxNewHostFile(int* passSecondPath);

// Stream layer, with the meaning of the C library's mode strings ("r", "w",
// "a", each with "+" and "b" or "t"; text unless "b"). Text streams write
// LF as CR LF and read CR LF as LF, as the system's C library does.
KXSTREAM* kxFileOpen(const char* name, const char* mode);
int kxFileClose(KXSTREAM* stream);  // 0, or -1 (EOF) when the data could not be kept
u32 kxFileRead(KXSTREAM* stream, void* buf, u32 count);
u32 kxFileWrite(KXSTREAM* stream, const void* buf, u32 count);

// The rest of what a C library stream offers, for DOS_FILE.
inline constexpr int KXS_SEEK_SET = 0;
inline constexpr int KXS_SEEK_CUR = 1;
inline constexpr int KXS_SEEK_END = 2;
int kxStreamSeek(KXSTREAM* stream, s64 offset, int whence);  // 0 or -1
s64 kxStreamTell(KXSTREAM* stream);                          // byte position or -1
int kxStreamError(const KXSTREAM* stream);
int kxStreamEof(const KXSTREAM* stream);
// Cuts or extends (with zeros) to size; the position stays. 0 or -1.
int kxStreamSetSize(KXSTREAM* stream, u64 size);
