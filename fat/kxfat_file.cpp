#include "fat/kxfat_file.h"

#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "fat/fat_volume.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

FILE_BASE* NewKxFatFile() { return new KXFAT_FILE; }

}  // namespace

int KxFatFileRegister() {
    kxSetFatFileMaker(NewKxFatFile);
    return 1;
}

KXFAT_FILE::~KXFAT_FILE() { Close(); }

int KXFAT_FILE::Init(const char* newName, u32 newMode, partition_info_tag* newPi, const char* newSecondPath) {
    if (newSecondPath) return KX_ERR_BAD_ARGUMENT;
    volume = newPi ? dynamic_cast<FAT_VOLUME*>(newPi->volume) : nullptr;
    return FILE_BASE::Init(newName, newMode, newPi, nullptr);
}

int KXFAT_FILE::OpenVolume() {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    if (pi->volume) {
        volume = dynamic_cast<FAT_VOLUME*>(pi->volume);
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
    volume = new FAT_VOLUME(pi);
    if (!volume) return KX_ERR_NO_MEMORY;
    ownsVolume = 1;
    return volume->Init();
}

int KXFAT_FILE::OpenPath(const char* path) {
    int r = volume->OpenFile(path, &file, 0);
    return r == KX_OK ? KX_OK : static_cast<int>(KX_ERR_FILE_OPEN);
}

int KXFAT_FILE::Open() {
    if (mode & KXF_MODE_TEXT) return KX_ERR_BAD_ARGUMENT;
    if (int r = OpenVolume()) return r;
    const char* path = completePath ? completePath : name;
    if (const char* colon = std::strchr(path, ':')) path = colon + 1;
    if (*path == '\\') ++path;
    u32 how = mode & 0xFF & ~(KXF_MODE_ENGINE_IO | KXF_MODE_NO_OPEN);
    int r = KX_OK;
    switch (how) {
        case KXF_MODE_READ:
            r = OpenPath(path);
            status = KXF_STATUS_READ_ONLY | KXF_STATUS_BINARY;
            break;
        case KXF_MODE_READWRITE:
            r = OpenPath(path);
            status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY;
            break;
        case KXF_MODE_APPEND:
            r = OpenPath(path);
            if (r == KX_OK && volume->Seek(file, file->entry.GetSize()) != KX_OK) {
                delete file;
                file = nullptr;
                r = KX_ERR_FILE_OPEN;
            }
            position = file ? file->pos : 0;
            status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY;
            break;
        case KXF_MODE_CREATE_NEW:
        case KXF_MODE_CREATE: {
            int c = volume->FileCreate(path, FAT_ATTR_ARCHIVE);
            if (c == static_cast<int>(KX_ERR_FILE_EXISTS) && how == KXF_MODE_CREATE_NEW) return c;
            if (c != KX_OK && c != static_cast<int>(KX_ERR_FILE_EXISTS)) {
                dprintf("KXFAT_FILE::Open: ERROR! FileCreate failed. Flag == %lu, kxRet == %lu\n", ul(how), ul(c));
                return KX_ERR_FILE_OPEN;
            }
            // An existing file keeps its contents and length.
            r = OpenPath(path);
            status = KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY;
            break;
        }
        default: return KX_ERR_BAD_ARGUMENT;
    }
    if (r != KX_OK) status = 0;
    return r;
}

int KXFAT_FILE::Close() {
    delete file;
    file = nullptr;
    if (ownsVolume) delete volume;
    volume = nullptr;
    ownsVolume = 0;
    if (partHandle != 0xFFFFFFFFu) {
        if (!lockHeldElsewhere) kxLogUnlock(partHandle, 0);
        kxLogClose(partHandle);
        partHandle = 0xFFFFFFFFu;
    }
    lockHeldElsewhere = 0;
    return KX_OK;
}

int KXFAT_FILE::Read(void* buf, u32 len, u32* got) {
    if (!file || !got) return KX_ERR_BAD_ARGUMENT;
    u64 pos = 0, size = 0;
    Tell(&pos);
    Size(&size);
    int r = KX_OK;
    if (pos + len > size) {
        if (pos > size) return KX_ERR_FILE_SEEK;
        len = static_cast<u32>(size - pos);
        r = KX_ERR_FILE_SHORT_READ;
    }
    *got = 0;
    if (len == 0) return r;
    if (volume->Read(file, buf, len) != KX_OK) return KX_ERR_FILE_READ;
    *got = len;
    position += len;
    return r;
}

int KXFAT_FILE::Write(const void* buf, u32 len, u32* put) {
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

int KXFAT_FILE::Seek(s64 offset, u32 origin) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    if (offset > 0 && (static_cast<u64>(offset) >> 32) != 0) return KX_ERR_FILE_SEEK;
    s64 target = 0;
    u64 size = file->entry.GetSize();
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

int KXFAT_FILE::Tell(u64* pos) {
    if (!file || !pos) return KX_ERR_BAD_ARGUMENT;
    *pos = file->pos;
    return KX_OK;
}

int KXFAT_FILE::Size(u64* size) {
    if (!file || !size) return KX_ERR_BAD_ARGUMENT;
    *size = file->entry.GetSize();
    return KX_OK;
}

int KXFAT_FILE::SetSize(u64 size) {
    if (!file) return KX_ERR_BAD_ARGUMENT;
    return volume->SetFileSize(file, static_cast<u32>(size));
}

int KXFAT_FILE::GetAttributes(u32*) { return KX_OK; }
int KXFAT_FILE::SetAttributes(u32) { return KX_OK; }
