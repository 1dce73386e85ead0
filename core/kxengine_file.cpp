/*
 * Carries out file operations on top of a volume that is either borrowed from the partition or
 * created and owned by the file object. The public calls check their arguments and keep the
 * position, while the File... functions they call do the actual work. Close undoes what OpenVolume
 * acquired, guided by ownsVolume, partHandle and lockHeldElsewhere.
 */
#include "core/kxengine_file.h"

#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/volbase.h"

namespace {

// Matches the %lu of the trace formats, as u64 need not be the same type as unsigned long.
unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

}  // namespace

KXENGINE_FILE::~KXENGINE_FILE() = default;

int KXENGINE_FILE::Init(const char* newName, u32 newMode, partition_info_tag* newPi, const char* newSecondPath) {
    if (newSecondPath) return KX_ERR_BAD_ARGUMENT;
    volume = newPi ? AsMine(newPi->volume) : nullptr;
    return FILE_BASE::Init(newName, newMode, newPi, nullptr);
}

// A volume already attached to the partition is borrowed, without opening or locking anything.
// Otherwise the partition is opened and locked and a volume is created for it.
int KXENGINE_FILE::OpenVolume() {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    if (pi->volume) {
        volume = AsMine(pi->volume);
        if (!volume) return KX_ERR_BAD_ARGUMENT;
        ownsVolume = 0;
        return KX_OK;
    }
    if (KXRESULT r = kxLogOpen(pi, &partHandle)) {
        partHandle = 0xFFFFFFFFu;
        return static_cast<int>(r);
    }
    KXRESULT r = kxLogLock(partHandle);
    // Someone else holding the lock is accepted, but it is remembered so that Close does not
    // release a lock this object never took.
    if (r == KX_ERR_ALREADY_LOCKED) {
        lockHeldElsewhere = 1;
    } else if (r != KX_OK) {
        kxLogClose(partHandle);
        partHandle = 0xFFFFFFFFu;
        return static_cast<int>(r);
    }
    volume = NewVolume(pi);
    // From here on a failure leaves the partition open and perhaps locked; the members still
    // record that, and Close releases it.
    if (!volume) return KX_ERR_NO_MEMORY;
    ownsVolume = 1;
    return volume->Init();
}

// Cuts everything up to the first colon: "C:\DIR\A.TXT" becomes "\DIR\A.TXT". The result points
// into the stored string.
const char* KXENGINE_FILE::VolumePath() const {
    const char* path = completePath ? completePath : name;
    if (const char* colon = std::strchr(path, ':')) path = colon + 1;
    return path;
}

// Works from the inside out: file, volume, then lock and handle, since the file needs its volume
// and the volume its partition. Clean-up goes on after an error, and the first error is the one
// returned.
int KXENGINE_FILE::Close() {
    int r = HasFile() && !CloseFile() ? static_cast<int>(KX_ERR_FILE_CLOSE) : KX_OK;
    if (ownsVolume) delete volume;
    volume = nullptr;
    ownsVolume = 0;
    if (int a = AfterVolumeClosed(); a && r == KX_OK) r = a;
    if (partHandle != 0xFFFFFFFFu) {
        if (!lockHeldElsewhere) kxLogUnlock(partHandle, 0);
        kxLogClose(partHandle);
        partHandle = 0xFFFFFFFFu;
    }
    lockHeldElsewhere = 0;
    return r;
}

int KXENGINE_FILE::Read(void* buf, u32 len, u32* got) {
    if (!HasFile() || !got) return KX_ERR_BAD_ARGUMENT;
    u64 pos = FilePosition(), size = FileSize();
    int r = KX_OK;
    *got = 0;
    // A read across the end is shortened and still delivers its data along with
    // KX_ERR_FILE_SHORT_READ. With size 100, position 90 and len 20, got becomes 10. Exactly at
    // the end got is 0 with the same code.
    if (pos + len > size) {
        if (pos > size) return KX_ERR_FILE_SEEK;
        len = static_cast<u32>(size - pos);
        r = KX_ERR_FILE_SHORT_READ;
    }
    if (len == 0) return r;
    if (FileRead(buf, len) != KX_OK) return KX_ERR_FILE_READ;
    *got = len;
    position += len;
    return r;
}

int KXENGINE_FILE::Write(const void* buf, u32 len, u32* put) {
    if (!HasFile() || !put) return KX_ERR_BAD_ARGUMENT;
    if (!(status & KXF_STATUS_READ_WRITE)) {
        dprintf("KXFAT_FILE::Write: ERROR! File not opened for writing. ulFlags == %lu, kxRet == %lu\n", ul(status),
                0ul);
        return KX_ERR_BAD_ARGUMENT;
    }
    *put = 0;
    if (FileWrite(buf, len) != KX_OK) return KX_ERR_FILE_WRITE;
    *put = len;
    position += len;
    return KX_OK;
}

int KXENGINE_FILE::Seek(s64 offset, u32 origin) {
    if (!HasFile()) return KX_ERR_BAD_ARGUMENT;
    if (offset > 0 && (static_cast<u64>(offset) >> 32) != 0) return KX_ERR_FILE_SEEK;
    s64 target = 0;
    u64 size = FileSize();
    switch (origin) {
        case KXF_SEEK_START: target = offset; break;
        case KXF_SEEK_CURRENT: target = static_cast<s64>(position) + offset; break;
        case KXF_SEEK_END:
            // From the end only backward offsets within the file are allowed: with size 100, -30
            // leads to 70.
            if (offset > 0 || offset < -static_cast<s64>(size)) return KX_ERR_FILE_SEEK;
            target = static_cast<s64>(size) + offset;
            break;
        default: return KX_ERR_BAD_ARGUMENT;
    }
    if (target < 0 || target > 0xFFFFFFFFll) return KX_ERR_FILE_SEEK;
    // The position changes only after FileSeek has accepted the target, so a refused seek keeps
    // the old one.
    if (int r = FileSeek(static_cast<u32>(target))) return r;
    position = static_cast<u64>(target);
    return KX_OK;
}

int KXENGINE_FILE::Tell(u64* pos) {
    if (!HasFile() || !pos) return KX_ERR_BAD_ARGUMENT;
    *pos = FilePosition();
    return KX_OK;
}

int KXENGINE_FILE::Size(u64* size) {
    if (!HasFile() || !size) return KX_ERR_BAD_ARGUMENT;
    *size = FileSize();
    return KX_OK;
}

int KXENGINE_FILE::SetSize(u64 size) {
    if (!HasFile()) return KX_ERR_BAD_ARGUMENT;
    return FileSetSize(static_cast<u32>(size));
}

int KXENGINE_FILE::GetAttributes(u32*) { return KX_OK; }
int KXENGINE_FILE::SetAttributes(u32) { return KX_OK; }
