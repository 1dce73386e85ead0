// kxFileOpen: host file or engine file, by the partition record and the
// mode; and the thin kxFile* calls over the file's virtual operations.
#include "core/kxdebug.h"
#include "core/kxfile.h"

namespace {

// Both makers start null, and until one is set, engine files of its file system are refused as
// unsupported.
KX_ENGINE_FILE_MAKER gFatFileMaker = nullptr;
KX_ENGINE_FILE_MAKER gNtfsFileMaker = nullptr;

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

bool UsesHostIo(u32 mode, const partition_info_tag* pi) {
    // The engine flag wins over everything else, even a missing record, which NewEngineFile then
    // refuses.
    if (mode & KXF_MODE_ENGINE_IO) return false;
    if (!pi) return true;
    // The host can reach a partition only under a known letter. A record for C: with
    // PI_LETTER_KNOWN uses host files; adding PI_LOCKED or PI_QUARANTINED sends it to the engine.
    return !(pi->flags & (PI_LOCKED | PI_QUARANTINED)) && pi->driveLetter != '*' && (pi->flags & PI_LETTER_KNOWN);
}

// Traces the reason and returns null, so callers can fail in one statement. Without a record there
// is no letter to print, so the host form of the message is used.
FILE_BASE* Failed(const char* path, const partition_info_tag* pi, bool host, KXRESULT r) {
    if (host || !pi)
        dprintf("kxFileOpen: Failure opening file %s.  Error %lu\n", path, ul(r));
    else
        dprintf("kxFileOpen: Failure opening file %c:%s.  Error %lu\n", pi->driveLetter, path, ul(r));
    return nullptr;
}

// The engine's own file of the partition's file system; null (traced) when
// there is none.
FILE_BASE* NewEngineFile(const char* path, partition_info_tag* pi, const char* secondPath) {
    if (!pi) return Failed(path, pi, false, KX_ERR_NO_FILE_IO);
    switch (pi->fsKind) {
        case FS_FAT:
            // FAT files take no second path; this is checked before any object is made.
            if (secondPath) return Failed(path, pi, false, KX_ERR_BAD_ARGUMENT);
            dprintf("kxFileOpen: Using Tolvane FAT file I/O library\n");
            if (gFatFileMaker) {
                FILE_BASE* file = gFatFileMaker();
                // Traced here because kxFileOpen returns null without a further message when this
                // function fails.
                if (!file) dprintf("kxFileOpen: Initing file object (kxRet == %lu)\n", ul(KX_ERR_NO_MEMORY));
                return file;
            }
            // Files inside a FAT volume wait for the FAT engine's directories and files.
            dprintf("kxFileOpen: Initing file object (kxRet == %lu)\n", ul(KX_ERR_FILE_UNSUPPORTED));
            return nullptr;
        case FS_NTFS:
            dprintf("kxFileOpen: Using Tolvane NTFS file I/O library\n");
            if (gNtfsFileMaker) {
                FILE_BASE* file = gNtfsFileMaker();
                if (!file) dprintf("kxFileOpen: Initing file object (kxRet == %lu)\n", ul(KX_ERR_NO_MEMORY));
                return file;
            }
            dprintf("kxFileOpen: Initing file object (kxRet == %lu)\n", ul(KX_ERR_FILE_UNSUPPORTED));
            return nullptr;
        // Ext2 is known but has no file object here, so it answers unsupported; kinds not listed
        // answer that there is no file I/O for them.
        case FS_EXT2: return Failed(path, pi, false, KX_ERR_FILE_UNSUPPORTED);
        default: return Failed(path, pi, false, KX_ERR_NO_FILE_IO);
    }
}

}  // namespace

// Affects later opens only; setting null brings back the unsupported answer.
void kxSetFatFileMaker(KX_ENGINE_FILE_MAKER maker) { gFatFileMaker = maker; }
void kxSetNtfsFileMaker(KX_ENGINE_FILE_MAKER maker) { gNtfsFileMaker = maker; }

// Makes the file object, initialises it and, unless told not to, opens it. The caller owns the
// result and gives it back through kxFileClose; on failure the object is already deleted and the
// reason is only in the trace.
FILE_BASE* kxFileOpen(const char* path, u32 mode, partition_info_tag* pi, const char* secondPath) {
    dprintf("\nStarting kxFileOpen: file %s.\n", path ? path : "(null)");
    if (pi)
        dprintf("kxFileOpen: Partition type: %x, FS type: %x, DriveLetter: %c.\n", static_cast<unsigned>(pi->type),
                static_cast<unsigned>(pi->fsKind), pi->driveLetter);
    if (!path) return Failed("(null)", pi, true, KX_ERR_BAD_ARGUMENT);

    bool host = UsesHostIo(mode, pi);
    FILE_BASE* file = nullptr;
    const char* initSecondPath = secondPath;
    if (host) {
        int passSecondPath = 0;
        file = kxNewHostFile(&passSecondPath);
        // A host file that does not take a second path must not see one, so it is dropped here
        // instead of failing the open.
        if (!passSecondPath) initSecondPath = nullptr;
        if (!file) return Failed(path, pi, true, KX_ERR_NO_MEMORY);
    } else {
        file = NewEngineFile(path, pi, secondPath);
        if (!file) return nullptr;
    }
    // Init comes before Open because it stores the mode and builds the complete path.
    KXRESULT r = file->Init(path, mode, pi, initSecondPath);
    dprintf("kxFileOpen: Initing file object (kxRet == %lu)\n", ul(r));
    if (r != KX_OK) {
        delete file;
        return nullptr;
    }

    // With KXF_MODE_NO_OPEN the file comes back initialised but closed, which is how the attribute
    // calls below use it.
    if (!(mode & KXF_MODE_NO_OPEN)) {
        r = file->Open();
        if (r != KX_OK) {
            // In the engine branch pi cannot be null, since NewEngineFile returns no file without
            // a record.
            if (host)
                dprintf("kxFileOpen: Failure opening file %s.  Error %lu\n", path, ul(r));
            else
                dprintf("kxFileOpen: Failure opening file %c:%s.  Error %lu\n", pi->driveLetter, path, ul(r));
            delete file;
            return nullptr;
        }
        if (host)
            dprintf("kxFileOpen: Opened file %s.\n", path);
        else
            dprintf("kxFileOpen: Opened file %c:%s.\n", pi->driveLetter, path);
    }
    return file;
}

int kxFileClose(FILE_BASE* file) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    // The object is deleted even when closing fails, so the pointer is dead afterwards, but the
    // error still reaches the caller.
    int r = file->Close();
    delete file;
    return r;
}

int kxFileRead(FILE_BASE* file, void* buf, u32 len, u32* got) {
    if (!file || !buf || !got) return KX_ERR_BAD_ARGUMENT;
    int r = file->Read(buf, len, got);
    // A short read is the one failure that keeps its byte count, as those bytes are valid.
    if (r != KX_OK && r != static_cast<int>(KX_ERR_FILE_SHORT_READ)) *got = 0;
    return r;
}

int kxFileWrite(FILE_BASE* file, const void* buf, u32 len, u32* put) {
    if (!file || !buf || !put) return KX_ERR_BAD_ARGUMENT;
    int r = file->Write(buf, len, put);
    // After a failure the caller sees 0, whatever count Write had stored.
    if (r != KX_OK) *put = 0;
    return r;
}

int kxFileSeek(FILE_BASE* file, s64 offset, u32 origin) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    return file->Seek(offset, origin);
}

int kxFileSize(FILE_BASE* file, u64* size) {
    if (!file || !size) return KX_ERR_BAD_ARGUMENT;
    int r = file->Size(size);
    if (r != KX_OK) *size = 0;
    return r;
}

int kxFileSetSize(FILE_BASE* file, u64 size) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    return file->SetSize(size);
}

int kxFileGetAttributes(const char* path, u32* attributes, partition_info_tag* pi) {
    if (!path || !attributes) return KX_ERR_BAD_ARGUMENT;
    FILE_BASE* file = kxFileOpen(path, KXF_MODE_NO_OPEN, pi, nullptr);
    // Whatever stopped the open, callers get this one code.
    if (!file) return KX_ERR_FILE_GET_ATTRIBUTES;
    int r = file->GetAttributes(attributes);
    // The result of closing is ignored so that the answer of the attribute call is the one
    // returned.
    kxFileClose(file);
    return r;
}

int kxFileSetAttributes(const char* path, u32 attributes, partition_info_tag* pi) {
    if (!path) return KX_ERR_BAD_ARGUMENT;
    FILE_BASE* file = kxFileOpen(path, KXF_MODE_NO_OPEN, pi, nullptr);
    if (!file) return KX_ERR_FILE_SET_ATTRIBUTES;
    int r = file->SetAttributes(attributes);
    kxFileClose(file);
    return r;
}
