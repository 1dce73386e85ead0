/*
 * Holds what file objects share: owned copies of the paths, the mode and the partition record, and
 * refusals for operations a derived class does not supply. Init fills this state and calls
 * CreateCompletePath to put the partition's letter in front of the name; the destructor frees the
 * three strings.
 */
#include <cstring>

#include "core/kxfile.h"
#include "core/kxmem.h"

namespace {

int CopyString(const char* text, char** out) {
    *out = nullptr;
    // Counts the ending zero, so the copy below carries it along.
    u32 len = static_cast<u32>(std::strlen(text)) + 1;
    if (kxGetMemory(len, out) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memcpy(*out, text, len);
    return KX_OK;
}

}  // namespace

FILE_BASE::~FILE_BASE() {
    kxFreeMemory(&name);
    kxFreeMemory(&secondPath);
    kxFreeMemory(&completePath);
}

int FILE_BASE::Init(const char* newName, u32 newMode, partition_info_tag* newPi, const char* newSecondPath) {
    if (!newName) return KX_ERR_BAD_ARGUMENT;
    // Init can run again on the same object, so old strings go first; the new arguments must not
    // point into them.
    kxFreeMemory(&name);
    kxFreeMemory(&secondPath);
    kxFreeMemory(&completePath);
    if (CopyString(newName, &name) != KX_OK) return KX_ERR_NO_MEMORY;
    if (newSecondPath && CopyString(newSecondPath, &secondPath) != KX_OK) return KX_ERR_NO_MEMORY;
    mode = newMode;
    // Only the pointer is kept, so the record must stay alive as long as it is used through this
    // object.
    pi = newPi;
    return CreateCompletePath(name, pi, &completePath);
}

int FILE_BASE::Read(void*, u32, u32*) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::Write(const void*, u32, u32*) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::Seek(s64, u32) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::Tell(u64*) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::Size(u64*) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::SetSize(u64) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::GetAttributes(u32*) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::SetAttributes(u32) { return KX_ERR_FILE_UNSUPPORTED; }
int FILE_BASE::fgets(void*, u32) { return KX_ERR_FILE_UNSUPPORTED; }

int CreateCompletePath(const char* path, partition_info_tag* pi, char** out) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!path) return KX_ERR_BAD_ARGUMENT;
    std::size_t len = std::strlen(path);
    if (len > 0xFFFFFFF0u) return KX_ERR_BAD_ARGUMENT;
    char* buf = nullptr;
    // Four spare bytes cover a letter, a colon, a backslash and the ending zero.
    if (kxGetMemory(static_cast<u32>(len + 4), &buf) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memset(buf, 0, len + 4);
    // A path that already names a drive, or a partition without a letter, is copied unchanged.
    if (std::strchr(path, ':') || !pi || pi->driveLetter == '*') {
        std::memcpy(buf, path, len);
    } else {
        std::size_t o = 0;
        buf[o++] = pi->driveLetter;
        buf[o++] = ':';
        if (path[0] != '\\') buf[o++] = '\\';
        std::memcpy(buf + o, path, len);
    }
    *out = buf;
    return KX_OK;
}
