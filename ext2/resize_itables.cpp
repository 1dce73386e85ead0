// Inode tables moved to where the new layout puts them, and inode 1 given
// the list of bad blocks that still lie in the file system.
#include <algorithm>

#include "resize.h"

errcode_t move_itables(ext2_resize_t rfs) {
    ext2_filsys fs = rfs->new_fs, old = rfs->old_fs;
    const dgrp_t groups = std::min(fs->group_desc_count, old->group_desc_count);
    unsigned long count = 0;
    for (dgrp_t g = 0; g < groups; ++g)
        if (ext2fs_inode_table_loc(old, g) != ext2fs_inode_table_loc(fs, g)) ++count;
    if (count == 0) return 0;
    const blk64_t itb = fs->inode_blocks_per_group;
    const std::size_t size = static_cast<std::size_t>(itb) * fs->blocksize;
    try {
        if (rfs->itable_buf.size() < size) rfs->itable_buf.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return EXT2_ET_NO_MEMORY;
    }
    char* buf = rfs->itable_buf.data();
    if (rfs->progress)
        if (errcode_t r = rfs->progress(rfs, 5, 0, count)) return r;
    // From here the old file system's descriptors follow each table: only
    // its primary superblock and descriptors are written.
    old->flags |= EXT2_FLAG_MASTER_SB_ONLY;
    unsigned long done = 0;
    for (dgrp_t g = 0; g < groups; ++g) {
        const blk64_t from = ext2fs_inode_table_loc(old, g), to = ext2fs_inode_table_loc(fs, g);
        if (from == to) continue;
        if (errcode_t r = io_channel_read_blk64(fs->io, from, static_cast<int>(itb), buf)) return r;
        std::size_t zeros = 0;
        while (zeros < size && buf[size - 1 - zeros] == 0) ++zeros;
        const blk64_t zeroBlocks = zeros / fs->blocksize;
        // Moving up over its own zero tail, the table needs only its part
        // that holds inodes written, and zeros where the tail no longer
        // covers.
        const bool tail = to > from && zeroBlocks > to - from;
        const blk64_t diff = to > from ? to - from : 0;
        const blk64_t num = tail ? itb - zeroBlocks : itb;
        if (errcode_t r = resize_write_new_blocks(rfs, to, static_cast<int>(num), buf)) {
            io_channel_write_blk64(fs->io, from, static_cast<int>(itb), buf);
            return r;
        }
        if (tail) {
            if (errcode_t r = io_channel_write_blk64(fs->io, from + itb, static_cast<int>(diff),
                                                     buf + (itb - diff) * fs->blocksize)) {
                io_channel_write_blk64(fs->io, from, static_cast<int>(itb), buf);
                return r;
            }
        }
        ext2fs_inode_table_loc_set(old, g, to);
        ext2fs_mark_super_dirty(old);
        rfs->touched_old = true;
        if (errcode_t r = ext2fs_flush(old)) return r;
        if (rfs->progress)
            if (errcode_t r = rfs->progress(rfs, 5, ++done, count)) return r;
    }
    return ext2fs_flush(fs);
}

namespace {

bool Empty(badblocks_list list) {
    badblocks_iterate it = nullptr;
    if (!list || ext2fs_badblocks_list_iterate_begin(list, &it)) return true;
    blk_t b = 0;
    const bool empty = !ext2fs_badblocks_list_iterate(it, &b);
    ext2fs_badblocks_list_iterate_end(it);
    return empty;
}

}  // namespace

errcode_t fix_bad_block_inode(ext2_resize_t rfs) {
    ext2_filsys fs = rfs->new_fs, old = rfs->old_fs;
    // Only a shrink can leave listed blocks or inode 1's own blocks outside.
    if (ext2fs_blocks_count(fs->super) >= ext2fs_blocks_count(old->super)) return 0;
    ext2_inode inode{};
    if (errcode_t r = ext2fs_read_inode(fs, EXT2_BAD_INO, &inode)) return r;
    if (!inode.i_blocks && Empty(rfs->bad_blocks)) return 0;
    badblocks_list kept = nullptr;
    if (errcode_t r = ext2fs_badblocks_list_create(&kept, 1)) return r;
    errcode_t r = 0;
    badblocks_iterate it = nullptr;
    if (rfs->bad_blocks && !(r = ext2fs_badblocks_list_iterate_begin(rfs->bad_blocks, &it))) {
        for (blk_t b = 0; !r && ext2fs_badblocks_list_iterate(it, &b);)
            if (b < ext2fs_blocks_count(fs->super)) r = ext2fs_badblocks_list_add(kept, b);
        ext2fs_badblocks_list_iterate_end(it);
    }
    if (!r) r = ext2fs_update_bb_inode(fs, kept);
    ext2fs_badblocks_list_free(kept);
    return r;
}
