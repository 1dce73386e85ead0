// Files of an ext2 volume by their absolute path, for the fix-ups of the
// Linux boot files after a move.
#include <new>

#include "ext2/ext2.h"
#include "ext2/ext2_volume.h"
#include "ext2_glue.h"

namespace {
// The engine's codes fit an int, the return type of the volume's methods. A code below the
// library's base, such as a plain errno, comes through unchanged.
int Xlate(errcode_t r) { return static_cast<int>(kx_ext2_err_xlate(r)); }
}  // namespace

// On success the caller owns *out and gives it back through CloseFile. Once the arguments have
// passed, a failure leaves *out null.
int EXT2_VOLUME::OpenFile(const char* path, EXT2_FILE_TAG** out) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    if (!path || !out) return KX_ERR_BAD_ARGUMENT;
    *out = nullptr;
    // A write that allocates takes its blocks from the bitmaps.
    if (!fs_->block_map || !fs_->inode_map)
        if (errcode_t r = ext2fs_read_bitmaps(fs_)) return Xlate(r);
    ext2_ino_t ino = 0;
    // The root is also passed as the current directory, so a path without a leading slash starts
    // there too. Symbolic links are followed to the file they name.
    if (errcode_t r = ext2fs_namei_follow(fs_, EXT2_ROOT_INO, EXT2_ROOT_INO, path, &ino)) return Xlate(r);
    auto* tag = new (std::nothrow) EXT2_FILE_TAG;
    if (!tag) return KX_ERR_NO_MEMORY;
    // The tag has not been handed out yet, so a failed open must free it here.
    if (errcode_t r = ext2fs_file_open(fs_, ino, EXT2_FILE_WRITE, &tag->file)) {
        delete tag;
        return Xlate(r);
    }
    *out = tag;
    return KX_OK;
}

int EXT2_VOLUME::CloseFile(EXT2_FILE_TAG* file) {
    if (!file) return KX_OK;
    if (errcode_t r = ext2fs_file_close(file->file)) return Xlate(r);
    delete file;
    return KX_OK;
}

// The position counts from the start of the file, whatever was read or written before.
int EXT2_VOLUME::Seek(EXT2_FILE_TAG* file, u32 position) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    if (!file) return KX_ERR_BAD_ARGUMENT;
    return Xlate(ext2fs_file_llseek(file->file, position, EXT2_SEEK_SET, nullptr));
}

int EXT2_VOLUME::Read(EXT2_FILE_TAG* file, void* buffer, u32 count) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    if (!file || (!buffer && count)) return KX_ERR_BAD_ARGUMENT;
    unsigned int got = 0;
    return Xlate(ext2fs_file_read(file->file, buffer, count, &got));
}

int EXT2_VOLUME::Write(EXT2_FILE_TAG* file, const void* buffer, u32 count) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    if (!file || (!buffer && count)) return KX_ERR_BAD_ARGUMENT;
    unsigned int written = 0;
    if (errcode_t r = ext2fs_file_write(file->file, buffer, count, &written)) return Xlate(r);
    // The library can stop short without an error code; a partial write is reported as a fault.
    return written < count ? EXT2_ERR_WRITE_FAULT : KX_OK;
}

// Zero means an empty file, a closed volume, a null file or a failed query alike.
u32 EXT2_VOLUME::GetFileSize(EXT2_FILE_TAG* file) {
    if (!IsOpen() || !file) return 0;
    u64 size = 0;
    if (ext2fs_file_get_lsize(file->file, reinterpret_cast<__u64*>(&size))) return 0;
    // A file of 4 GiB or more does not fit the result and is given as 0xFFFFFFFF instead of
    // wrapping to a small size.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(size);
}

// A shorter rewrite must not keep the old file's tail.
int EXT2_VOLUME::SetFileSize(EXT2_FILE_TAG* file, u32 size) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    if (!file) return KX_ERR_BAD_ARGUMENT;
    return Xlate(ext2fs_file_set_size2(file->file, size));
}
