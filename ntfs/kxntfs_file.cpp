#include "ntfs/kxntfs_file.h"

#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "ntfs/ntfs_volume.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

FILE_BASE* NewKxNtfsFile() { return new KXNTFS_FILE; }

}  // namespace

int KxNtfsFileRegister() {
    kxSetNtfsFileMaker(NewKxNtfsFile);
    return 1;
}

KXNTFS_FILE::~KXNTFS_FILE() { Close(); }

int KXNTFS_FILE::Init(const char* newName, u32 newMode, partition_info_tag* newPi, const char* newSecondPath) {
    if (newSecondPath) return 1;
    volume = newPi ? dynamic_cast<NTFS_VOLUME*>(newPi->volume) : nullptr;
    return FILE_BASE::Init(newName, newMode, newPi, nullptr);
}

int KXNTFS_FILE::OpenVolume() {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    if (pi->volume) {
        volume = dynamic_cast<NTFS_VOLUME*>(pi->volume);
        if (!volume) return KX_ERR_BAD_ARGUMENT;
        ownsVolume = 0;
        return KX_OK;
    }
    if (KXRESULT r = kxLogOpen(pi, &partHandle)) {
        partHandle = 0xFFFFFFFFu;
        return static_cast<int>(r);
    }
    KXRESULT r = kxLogLock(partHandle);
    if (r == KX_ERR_ALREADY_LOCKED) {
        lockHeldElsewhere = 1;
    } else if (r != KX_OK) {
        kxLogClose(partHandle);
        partHandle = 0xFFFFFFFFu;
        return static_cast<int>(r);
    }
    volume = new NTFS_VOLUME(pi);
    if (!volume) return KX_ERR_NO_MEMORY;
    ownsVolume = 1;
    return volume->Init();
}

int KXNTFS_FILE::Open() {
    if (mode & KXF_MODE_TEXT) return KX_ERR_BAD_ARGUMENT;
    if (int r = OpenVolume()) return r;
    const char* path = completePath ? completePath : name;
    if (const char* colon = std::strchr(path, ':')) path = colon + 1;
    u32 how = mode & 0xFF & ~(KXF_MODE_ENGINE_IO | KXF_MODE_NO_OPEN);
    switch (how) {
        case KXF_MODE_READ: status = KXF_STATUS_READ_ONLY | KXF_STATUS_BINARY; break;
        case KXF_MODE_READWRITE:
        case KXF_MODE_APPEND:
        case KXF_MODE_CREATE_NEW:
        case KXF_MODE_CREATE: status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY; break;
        default: return KX_ERR_BAD_ARGUMENT;
    }
    // The NTFS engine file neither creates, truncates nor positions at the end.
    if (volume->OpenFile(path, &file) != KX_OK) {
        status = 0;
        return KX_ERR_FILE_CREATE;
    }
    position = 0;
    return KX_OK;
}

int KXNTFS_FILE::Close() {
    int r = KX_OK;
    if (file) {
        if (!volume || volume->CloseFile(file) != KX_OK) r = KX_ERR_FILE_CLOSE;
        file = nullptr;
    }
    if (ownsVolume) delete volume;
    volume = nullptr;
    ownsVolume = 0;
    if (partHandle != 0xFFFFFFFFu) {
        if (!lockHeldElsewhere) kxLogUnlock(partHandle, 0);
        kxLogClose(partHandle);
        partHandle = 0xFFFFFFFFu;
    }
    lockHeldElsewhere = 0;
    return r;
}

int KXNTFS_FILE::Read(void* buf, u32 len, u32* got) {
    if (!file || !got) return KX_ERR_BAD_ARGUMENT;
    u64 pos = 0, size = 0;
    Tell(&pos);
    Size(&size);
    int r = KX_OK;
    *got = 0;
    if (pos + len > size) {
        if (pos > size) return KX_ERR_FILE_SEEK;
        len = static_cast<u32>(size - pos);
        r = KX_ERR_FILE_SHORT_READ;
    }
    if (len == 0) return r;
    if (volume->Read(file, buf, len) != KX_OK) return KX_ERR_FILE_READ;
    *got = len;
    position += len;
    return r;
}

int KXNTFS_FILE::Write(const void* buf, u32 len, u32* put) {
    if (!file || !put) return KX_ERR_BAD_ARGUMENT;
    if (!(status & KXF_STATUS_READ_WRITE)) {
        dprintf("KXFAT_FILE::Write: ERROR! File not opened for writing. ulFlags == %lu, kxRet == %lu\n", ul(status),
                0ul);
        return KX_ERR_BAD_ARGUMENT;
    }
    *put = 0;
    if (volume->Write(file, buf, len) != KX_OK) return KX_ERR_FILE_WRITE;
    *put = len;
    position += len;
    return KX_OK;
}

int KXNTFS_FILE::Seek(s64 offset, u32 origin) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    if (offset > 0 && (static_cast<u64>(offset) >> 32) != 0) return KX_ERR_FILE_SEEK;
    s64 target = 0;
    u64 size = volume->GetFileSize(file);
    switch (origin) {
        case KXF_SEEK_START: target = offset; break;
        case KXF_SEEK_CURRENT: target = static_cast<s64>(position) + offset; break;
        case KXF_SEEK_END:
            if (offset > 0 || offset < -static_cast<s64>(size)) return KX_ERR_FILE_SEEK;
            target = static_cast<s64>(size) + offset;
            break;
        default: return KX_ERR_BAD_ARGUMENT;
    }
    if (target < 0 || target > 0xFFFFFFFFll) return KX_ERR_FILE_SEEK;
    if (int r = volume->Seek(file, static_cast<u32>(target))) return r;
    position = static_cast<u64>(target);
    return KX_OK;
}

int KXNTFS_FILE::Tell(u64* pos) {
    if (!file || !pos) return KX_ERR_BAD_ARGUMENT;
    *pos = file->position;
    return KX_OK;
}

int KXNTFS_FILE::Size(u64* size) {
    if (!file || !size) return KX_ERR_BAD_ARGUMENT;
    *size = volume->GetFileSize(file);
    return KX_OK;
}

int KXNTFS_FILE::SetSize(u64 size) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    return volume->SetFileSize(file, static_cast<u32>(size));
}

int KXNTFS_FILE::GetAttributes(u32*) { return KX_OK; }
int KXNTFS_FILE::SetAttributes(u32) { return KX_OK; }
