// The library's I/O manager over the registered volume's partition handle:
// every sector it reads or writes goes through the engine's partition I/O,
// with one block kept for the library's repeated single-block reads.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/kxhandle.h"
#include "ext2/ext2_volume.h"
#include "ext2_glue.h"

namespace {

// One volume at a time can be opened by name. An open channel holds its own copy of this pointer,
// so a later change here does not redirect it.
EXT2_VOLUME* kx_registered_volume = nullptr;

// Room for the hexadecimal digits of any address and the terminator.
constexpr std::size_t NAME_BYTES = 2 * sizeof(std::uintptr_t) + 1;

// The name is the volume's address in upper-case hexadecimal, padded to at least eight digits.
// kx_register hands it out and kx_open compares against it, so both must build it here.
void device_name(const EXT2_VOLUME* volume, char* out) {
    std::snprintf(out, NAME_BYTES, "%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(volume));
}

// Each channel operation passes through this check before it touches the private data; *data is
// set only on success.
errcode_t check_magics(io_channel channel, kx_private_data** data) {
    if (!channel || channel->magic != EXT2_ET_MAGIC_IO_CHANNEL) return EXT2_ET_MAGIC_IO_CHANNEL;
    auto* d = static_cast<kx_private_data*>(channel->private_data);
    if (!d || d->magic != KX_PRIVATE_MAGIC) return KX_PRIVATE_MAGIC;
    *data = d;
    return 0;
}

// The sector of a block and the sectors of count blocks, refused when they
// leave the partition (a block number read off a damaged disk must not wrap
// into another part of the disk).
errcode_t place(const kx_private_data* d, io_channel channel, unsigned long block, u64 blocks, u32* sector,
                u32* sectors) {
    // A block size below one sector gives 0 here and is refused below. With 1024-byte blocks
    // perBlock is 2, so block 40 becomes sector 80 with a length of 2, counted from the start of
    // the partition.
    const u32 perBlock = static_cast<u32>(channel->block_size) / SECTOR_SIZE;
    const u64 first = u64{block} * perBlock;
    const u64 count = blocks * perBlock;
    const partition_info_tag* pi = d->volume->GetPi();
    if (perBlock == 0 || !pi || first + count > pi->sectorCount || count > 0xFFFFFFFFu)
        return KX_ERR_OUTSIDE_PARTITION;
    *sector = static_cast<u32>(first);
    *sectors = static_cast<u32>(count);
    return 0;
}

errcode_t read_sectors(const kx_private_data* d, u32 sector, u32 count, void* buffer) {
    // The engine's code is returned as it is, without translation into a library code. Note that
    // the engine takes the buffer before the count.
    return kxLogRead(d->volume->GetHandle(), sector, buffer, count);
}

errcode_t write_sectors(const kx_private_data* d, u32 sector, u32 count, const void* buffer) {
    return kxLogWrite(d->volume->GetHandle(), sector, buffer, count);
}

// The flags argument is ignored. The name must be exactly the one kx_register produced for the
// volume registered now.
errcode_t kx_open(const char* name, int, io_channel* channel) {
    if (!name || !kx_registered_volume) return EXT2_ET_BAD_DEVICE_NAME;
    char expected[NAME_BYTES];
    device_name(kx_registered_volume, expected);
    if (std::strcmp(name, expected) != 0) return EXT2_ET_BAD_DEVICE_NAME;

    io_channel io = nullptr;
    kx_private_data* data = nullptr;
    // Both records start zeroed so that the cleanup below can tell which inner pointers were ever
    // allocated.
    errcode_t r = ext2fs_get_memzero(sizeof *io, &io);
    if (!r) r = ext2fs_get_memzero(sizeof *data, &data);
    if (!r) r = ext2fs_get_mem(std::strlen(name) + 1, &io->name);
    // The buffer always has the size of one block; 1024 matches the block_size set below, and
    // kx_set_blksize changes both together.
    if (!r) r = ext2fs_get_mem(1024, &data->cache);
    if (r) {
        // The inner buffers go before the records that point to them, and the checks avoid
        // reaching through a record that was never allocated.
        if (data) ext2fs_free_mem(&data->cache);
        ext2fs_free_mem(&data);
        if (io) ext2fs_free_mem(&io->name);
        ext2fs_free_mem(&io);
        return EXT2_ET_NO_MEMORY;
    }
    std::strcpy(io->name, name);
    io->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    io->manager = kx_io_manager;
    io->block_size = 1024;
    io->refcount = 1;
    io->private_data = data;
    data->magic = KX_PRIVATE_MAGIC;
    data->volume = kx_registered_volume;
    // Zeroed memory would claim that block 0 is in the cache, so the marker for no block has to be
    // set explicitly.
    data->cachedBlock = KX_NO_BLOCK;
    *channel = io;
    return 0;
}

errcode_t kx_close(io_channel channel) {
    kx_private_data* d = nullptr;
    if (errcode_t r = check_magics(channel, &d)) return r;
    // Other holders may still use the channel; only the last close frees anything.
    if (--channel->refcount > 0) return 0;
    ext2fs_free_mem(&d->cache);
    ext2fs_free_mem(&d);
    ext2fs_free_mem(&channel->name);
    // The channel goes last because the name is reached through it.
    ext2fs_free_mem(&channel);
    return 0;
}

errcode_t kx_set_blksize(io_channel channel, int size) {
    kx_private_data* d = nullptr;
    if (errcode_t r = check_magics(channel, &d)) return r;
    // An unchanged size keeps the cached block.
    if (channel->block_size == size) return 0;
    if (size <= 0 || size % SECTOR_SIZE != 0) return EXT2_ET_INVALID_ARGUMENT;
    // The block number means another place on the disk once the size changes, so the cache is
    // dropped before the buffer is resized. If the resize fails, the old size and buffer stay in
    // use.
    d->cachedBlock = KX_NO_BLOCK;
    if (errcode_t r = ext2fs_resize_mem(static_cast<unsigned long>(channel->block_size),
                                        static_cast<unsigned long>(size), &d->cache))
        return r;
    channel->block_size = size;
    return 0;
}

// A partial block of -count bytes: the whole block read into the cache.
// *bytes is 0 for a request larger than a block, refused before any read.
errcode_t load_partial(kx_private_data* d, io_channel channel, unsigned long block, int count, std::size_t* bytes,
                       u32* sector, u32* sectors) {
    *bytes = static_cast<std::size_t>(-static_cast<long>(count));
    if (*bytes > static_cast<std::size_t>(channel->block_size)) {
        *bytes = 0;
        return EXT2_ET_INVALID_ARGUMENT;
    }
    errcode_t r = place(d, channel, block, 1, sector, sectors);
    if (!r) r = read_sectors(d, *sector, *sectors, d->cache);
    // A failed read may have overwritten part of the buffer, so its former block can no longer be
    // served from it.
    if (r) d->cachedBlock = KX_NO_BLOCK;
    return r;
}

// The buffer is zeroed before the channel's error handler sees it. The handler's return value
// becomes the result of the read, so a handler that returns 0 turns the failure into a success.
errcode_t read_failed(io_channel channel, unsigned long block, int count, void* buffer, std::size_t bytes,
                      errcode_t r) {
    std::memset(buffer, 0, bytes);
    if (channel->read_error) return channel->read_error(channel, block, count, buffer, bytes, 0, r);
    return r;
}

errcode_t kx_read_blk(io_channel channel, unsigned long block, int count, void* buffer) {
    if (count == 0) return 0;
    kx_private_data* d = nullptr;
    if (errcode_t r = check_magics(channel, &d)) return r;
    const std::size_t blockBytes = static_cast<std::size_t>(channel->block_size);
    // Only a read of one whole block is answered from the cache; partial and multi-block reads go
    // to the disk.
    if (count == 1 && block == d->cachedBlock) {
        std::memcpy(buffer, d->cache, blockBytes);
        return 0;
    }
    u32 sector = 0, sectors = 0;
    if (count < 0) {
        std::size_t bytes = 0;
        errcode_t r = load_partial(d, channel, block, count, &bytes, &sector, &sectors);
        // A byte count of 0 marks a request larger than a block. It returns directly because there
        // is no valid length to clear or to report to the handler.
        if (!bytes) return r;
        if (r) return read_failed(channel, block, count, buffer, bytes, r);
        // The cast loses nothing, as place has already shown that the block lies inside the
        // partition.
        d->cachedBlock = static_cast<u32>(block);
        std::memcpy(buffer, d->cache, bytes);
        return 0;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * blockBytes;
    errcode_t r = place(d, channel, block, static_cast<u64>(count), &sector, &sectors);
    if (!r) r = read_sectors(d, sector, sectors, buffer);
    if (r) return read_failed(channel, block, count, buffer, bytes, r);
    // The number must stay below the marker for no block, or a kept block would look like an empty
    // cache. Reads of several blocks leave the cache as it was.
    if (count == 1 && block < KX_NO_BLOCK) {
        std::memcpy(d->cache, buffer, blockBytes);
        d->cachedBlock = static_cast<u32>(block);
    }
    return 0;
}

errcode_t write_failed(io_channel channel, unsigned long block, int count, const void* buffer, std::size_t bytes,
                       errcode_t r) {
    if (channel->write_error) return channel->write_error(channel, block, count, buffer, bytes, 0, r);
    return r;
}

errcode_t kx_write_blk(io_channel channel, unsigned long block, int count, const void* buffer) {
    kx_private_data* d = nullptr;
    if (errcode_t r = check_magics(channel, &d)) return r;
    if (count == 0) return 0;
    // A partial or multi-block write may overlap the cached block, so the cache is emptied before
    // anything is written.
    if (count != 1) d->cachedBlock = KX_NO_BLOCK;
    const std::size_t blockBytes = static_cast<std::size_t>(channel->block_size);
    u32 sector = 0, sectors = 0;
    if (count < 0) {
        std::size_t bytes = 0;
        errcode_t r = load_partial(d, channel, block, count, &bytes, &sector, &sectors);
        if (!bytes) return r;
        if (r) return write_failed(channel, block, count, buffer, bytes, r);
        // The new bytes are laid over the block just read, and the whole block is written because
        // the disk takes only full sectors. A 10-byte write into a 1024-byte block keeps the other
        // 1014 bytes.
        std::memcpy(d->cache, buffer, bytes);
        d->cachedBlock = static_cast<u32>(block);
        r = write_sectors(d, sector, sectors, d->cache);
        if (r) return write_failed(channel, block, count, buffer, bytes, r);
        return 0;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * blockBytes;
    errcode_t r = place(d, channel, block, static_cast<u64>(count), &sector, &sectors);
    if (!r) r = write_sectors(d, sector, sectors, buffer);
    if (r) {
        // What the disk holds now is not known.
        if (block == d->cachedBlock) d->cachedBlock = KX_NO_BLOCK;
        return write_failed(channel, block, count, buffer, bytes, r);
    }
    // The cache is refreshed only when it already holds this block; writing a different block does
    // not bring it in.
    if (count == 1 && block == d->cachedBlock) std::memcpy(d->cache, buffer, blockBytes);
    return 0;
}

// Writes go to the engine at once and none are held back here, so there is nothing to write out.
errcode_t kx_flush(io_channel channel) {
    kx_private_data* d = nullptr;
    return check_magics(channel, &d);
}

// The library falls back from the missing 64-bit calls to read_blk and write_blk as long as the
// block number fits in 32 bits.
struct_io_manager kx_io_manager_record = {
    .magic = EXT2_ET_MAGIC_IO_MANAGER,
    .name = "Kx I/O Manager",
    .open = kx_open,
    .close = kx_close,
    .set_blksize = kx_set_blksize,
    .read_blk = kx_read_blk,
    .write_blk = kx_write_blk,
    .flush = kx_flush,
    .write_byte = nullptr,
    .set_option = nullptr,
    .get_stats = nullptr,
    .read_blk64 = nullptr,
    .write_blk64 = nullptr,
    .discard = nullptr,
    .cache_readahead = nullptr,
    .zeroout = nullptr,
    .reserved = {},
};

}  // namespace

io_manager kx_io_manager = &kx_io_manager_record;

// The name comes from the library's allocator and belongs to the caller, who releases it with
// ext2fs_free_mem. The registration changes only after the allocation succeeds, and a new volume
// replaces the previous one.
errcode_t kx_register(EXT2_VOLUME* volume, char** name) {
    char* out = nullptr;
    if (ext2fs_get_mem(NAME_BYTES, &out)) return EXT2_ET_NO_MEMORY;
    device_name(volume, out);
    kx_registered_volume = volume;
    *name = out;
    return 0;
}

void kx_unregister(EXT2_VOLUME* volume) {
    // Unregistering a volume that has since been replaced must not remove its successor.
    if (kx_registered_volume == volume) kx_registered_volume = nullptr;
}
