// The resize's steps in order, and the new superblock and groups.
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "resize.h"

namespace {

// Each step stops the resize at its first failure; a failure after data
// was copied leaves inodes on disk that point at blocks the old bitmaps
// call free: the file system is marked as having errors so that nothing
// mounts it before a check.
void MarkOldInError(ext2_resize_t rfs) {
    ext2_filsys old = rfs->old_fs;
    // The old block count may still be raised from the inode scan. It is put back first, so that
    // the flush below does not write the raised count to the disk.
    if (rfs->raised_from) {
        ext2fs_blocks_count_set(old->super, rfs->raised_from);
        rfs->raised_from = 0;
    }
    if (!rfs->touched_old) return;
    old->super->s_state |= EXT2_ERROR_FS;
    // The flags limit the flush to the primary superblock: the error state gets out without
    // backups or group descriptors being written.
    old->flags |= EXT2_FLAG_MASTER_SB_ONLY | EXT2_FLAG_SUPER_ONLY;
    ext2fs_mark_super_dirty(old);
    ext2fs_flush(old);
}

// Frees what the steps left in the context, but neither file system handle: resize_fs closes or
// frees those itself. The extent tables may already be null, which their delete accepts.
void FreeContext(ext2_resize_t rfs) {
    if (rfs->reserve_blocks) ext2fs_free_block_bitmap(rfs->reserve_blocks);
    if (rfs->move_blocks) ext2fs_free_block_bitmap(rfs->move_blocks);
    if (rfs->bad_inode_blocks) ext2fs_free_block_bitmap(rfs->bad_inode_blocks);
    if (rfs->bad_blocks) ext2fs_badblocks_list_free(rfs->bad_blocks);
    kx_free_extent_table(rfs->bmap);
    kx_free_extent_table(rfs->imap);
    delete rfs;
}

using step_t = errcode_t (*)(ext2_resize_t);

errcode_t summary(ext2_resize_t rfs) { return resize_calculate_summary_stats(rfs->new_fs); }

}  // namespace

// On success the old handle fs is freed and the caller must not use it again; on every failure it
// stays with the caller. The new handle never leaves this function.
errcode_t resize_fs(ext2_filsys fs, blk64_t newSize, int flags, resize_progress_t progress, kx_resize_switch* sw) {
    if (errcode_t r = ext2fs_read_bitmaps(fs)) return r;
    ext2_resize_t rfs = new (std::nothrow) ext2_resize_struct;
    if (!rfs) return EXT2_ET_NO_MEMORY;
    rfs->old_fs = fs;
    rfs->flags = flags;
    rfs->progress = progress;
    rfs->sw = sw;
    errcode_t r = ext2fs_dup_handle(fs, &rfs->new_fs);
    if (r) {
        FreeContext(rfs);
        return r;
    }
    r = adjust_superblock(rfs, newSize);
    // The order matters. block_mover comes before the inode scan, which turns pointers by the
    // table of moved blocks; the scan fills the table of renumbered inodes that inode_ref_fix
    // needs. The scan also writes inodes where the old layout has them, so the tables can move
    // only after it. A failed adjust_superblock leaves r set and no step runs.
    static constexpr step_t steps[] = {blocks_to_move, block_mover, inode_scan_and_fix, inode_ref_fix,
                                       fix_bad_block_inode, summary, move_itables};
    for (step_t step : steps) {
        if (r) break;
        r = step(rfs);
    }
    // The room is read from the new block bitmap, so this has to come before ext2fs_close, which
    // writes the new metadata and frees the handle.
    if (!r) r = resize_list_room(rfs);
    if (!r) r = ext2fs_close(rfs->new_fs);
    if (r) {
        dprintf("\nresize_fs: failed (%ld)", static_cast<long>(r));
        // A new handle that failed to close still shares the channel.
        ext2fs_free(rfs->new_fs);
        MarkOldInError(rfs);
        FreeContext(rfs);
        return r;
    }
    ext2fs_free(fs);
    FreeContext(rfs);
    return 0;
}

errcode_t resize2fs_update_progress(ext2_resize_t, int pass, unsigned long current, unsigned long maximum) {
    // Passes outside 0 to 5 are not shown and count as success; a nonzero answer from the display
    // becomes a cancel, which stops the resize like any other error.
    if (pass < 0 || pass > 5) return 0;
    return e2_update_progress(&ext2_resize_progress, pass, current, maximum) ? EXT2_ET_CANCEL_REQUESTED : 0;
}

errcode_t adjust_superblock(ext2_resize_t rfs, blk64_t newSize) {
    ext2_filsys fs = rfs->new_fs;
    ext2_filsys old = rfs->old_fs;
    ext2_super_block* s = fs->super;
    const blk64_t first = s->s_first_data_block;
    const u64 perGroup = s->s_blocks_per_group;
    const u64 descPerBlock = EXT2_DESC_PER_BLOCK(s);
    if (perGroup == 0 || descPerBlock == 0) return EXT2_ET_CORRUPT_SUPERBLOCK;
    u64 groups = 0, descBlocks = 0;
    for (;;) {
        if (newSize <= first) return EXT2_ET_TOOSMALL;
        groups = (newSize - first + perGroup - 1) / perGroup;
        if (groups == 0) return EXT2_ET_TOOSMALL;
        descBlocks = (groups + descPerBlock - 1) / descPerBlock;
        const u64 rest = (newSize - first) % perGroup;
        // Superblock, descriptors, two bitmaps and inode table: the most a group's own metadata
        // takes in the sums made for new groups below.
        const u64 overhead = descBlocks + fs->inode_blocks_per_group + 3;
        if (groups == 1 && rest && rest < overhead) return EXT2_ET_TOOSMALL;
        // A last group with hardly any room for data is cut off. With first 1, 8192 blocks per
        // group and an overhead of 218, a size of 16485 leaves a rest of 100, so the size becomes
        // 16385: two full groups and a rest of 0, which ends the loop. If the only group is cut,
        // newSize equals first and the next round returns EXT2_ET_TOOSMALL.
        if (rest && rest < overhead + 50) {
            newSize -= rest;
            continue;
        }
        break;
    }
    const u64 inodes = u64{s->s_inodes_per_group} * groups;
    if (inodes > 0xFFFFFFFFu) return EXT2_ET_TOO_MANY_INODES;
    // Renumbering needs a free number in the new size for every inode in use.
    if (inodes < old->super->s_inodes_count - old->super->s_free_inodes_count) return EXT2_ET_TOOSMALL;

    const blk64_t oldSize = ext2fs_blocks_count(old->super);
    ext2fs_blocks_count_set(s, newSize);
    ext2fs_mark_super_dirty(fs);
    ext2fs_mark_bb_dirty(fs);
    ext2fs_mark_ib_dirty(fs);
    const dgrp_t oldGroups = old->group_desc_count;
    fs->group_desc_count = static_cast<dgrp_t>(groups);
    const unsigned long oldDescBlocks = old->desc_blocks;
    fs->desc_blocks = static_cast<unsigned long>(descBlocks);
    s->s_inodes_count = static_cast<u32>(inodes);
    // On a shrink the unsigned difference wraps and the sum still comes out right. The value is
    // provisional: resize_calculate_summary_stats counts again from the bitmaps.
    ext2fs_free_blocks_count_set(s, ext2fs_free_blocks_count(s) + newSize - oldSize);
    // The share of reserved blocks stays the same.
    const u64 percent = oldSize ? ext2fs_r_blocks_count(old->super) * 100 / oldSize : 0;
    // The share is kept in whole percents, rounded down: 5500 reserved of 100000 blocks is 5, so
    // 200000 blocks reserve 10000. Less than one percent becomes 0.
    ext2fs_r_blocks_count_set(s, percent * newSize / 100);

    // The bitmap's real end is that of a full last group, past newSize - 1 when that group is
    // short.
    const blk64_t realEnd = first + perGroup * groups - 1;
    if (errcode_t r = ext2fs_resize_inode_bitmap2(s->s_inodes_count, s->s_inodes_count, fs->inode_map)) return r;
    if (errcode_t r = ext2fs_resize_block_bitmap2(newSize - 1, realEnd, fs->block_map)) return r;
    if (descBlocks != oldDescBlocks) {
        if (errcode_t r = ext2fs_resize_mem(oldDescBlocks * fs->blocksize, descBlocks * fs->blocksize, &fs->group_desc))
            return r;
        if (descBlocks > oldDescBlocks)
            std::memset(reinterpret_cast<char*>(fs->group_desc) + oldDescBlocks * fs->blocksize, 0,
                        (descBlocks - oldDescBlocks) * fs->blocksize);
    }

    if (groups <= oldGroups) {
        const dgrp_t last = fs->group_desc_count - 1;
        const blk64_t start = ext2fs_group_first_block2(fs, last);
        // The old last group may have been short, any other was full. Growing from 20000 to 24000
        // blocks with first 1 and 8192 per group, group 2 starts at 16385 and goes from 3615 to
        // 7615 blocks, so its free count rises by 4000.
        const blk64_t oldLen = last == oldGroups - 1 ? oldSize - start : perGroup;
        const blk64_t newLen = newSize - start;
        ext2fs_bg_free_blocks_count_set(fs, last,
                                        static_cast<u32>(ext2fs_bg_free_blocks_count(fs, last) + newLen - oldLen));
        return 0;
    }

    // Zeros for the inode tables of the added groups; move_itables later uses the same buffer for
    // its copies.
    rfs->itable_buf.assign(static_cast<std::size_t>(fs->inode_blocks_per_group) * fs->blocksize, 0);
    const unsigned long added = groups - oldGroups;
    if (rfs->progress)
        if (errcode_t r = rfs->progress(rfs, 1, 0, added)) return r;
    for (dgrp_t g = oldGroups; g < fs->group_desc_count; ++g) {
        std::memset(ext2fs_group_desc(fs, fs->group_desc, g), 0, EXT2_DESC_SIZE(s));
        const blk64_t start = ext2fs_group_first_block2(fs, g);
        const blk64_t length = ext2fs_group_last_block2(fs, g) - start + 1;
        // Two bitmaps and the inode table; a group with a superblock copy also gives up one block
        // for it and desc_blocks for the descriptors.
        blk64_t overhead = fs->inode_blocks_per_group + 2;
        if (ext2fs_bg_has_super(fs, g)) {
            // Marked before ext2fs_allocate_group_table picks places, so that bitmaps and inode
            // table do not land on the superblock copy or the descriptors.
            for (blk64_t b = start; b <= start + fs->desc_blocks; ++b) ext2fs_mark_block_bitmap2(fs->block_map, b);
            overhead += 1 + fs->desc_blocks;
        }
        ext2fs_bg_free_blocks_count_set(fs, g, static_cast<u32>(length - overhead));
        ext2fs_bg_free_inodes_count_set(fs, g, s->s_inodes_per_group);
        ext2fs_bg_used_dirs_count_set(fs, g, 0);
        // Adding the negated unsigned value subtracts by wrapping. The group's whole length was
        // already counted as free when the size difference was added above.
        ext2fs_free_blocks_count_add(s, -static_cast<blk64_t>(overhead));
        s->s_free_inodes_count += s->s_inodes_per_group;
        if (errcode_t r = ext2fs_allocate_group_table(fs, g, nullptr)) return r;
        // The table must reach the disk as zeros, or whatever these blocks held before would be
        // read as inodes.
        if (errcode_t r = resize_write_new_blocks(rfs, ext2fs_inode_table_loc(fs, g),
                                                  static_cast<int>(fs->inode_blocks_per_group), rfs->itable_buf.data()))
            return r;
        if (errcode_t r = io_channel_flush(fs->io)) return r;
        if (rfs->progress)
            if (errcode_t r = rfs->progress(rfs, 1, g - oldGroups + 1, added)) return r;
    }
    return 0;
}

// Replaces the running estimates in the descriptors and superblock with counts taken from the two
// bitmaps, so both must be final by now, apart from nothing else: block moves and inode
// renumbering are done.
errcode_t resize_calculate_summary_stats(ext2_filsys fs) {
    ext2_super_block* s = fs->super;
    blk64_t totalFree = 0;
    for (dgrp_t g = 0; g < fs->group_desc_count; ++g) {
        const blk64_t first = g == 0 ? s->s_first_data_block : ext2fs_group_first_block2(fs, g);
        const blk64_t last = ext2fs_group_last_block2(fs, g);
        u32 free = 0;
        for (blk64_t b = first; b <= last; ++b)
            if (!ext2fs_fast_test_block_bitmap2(fs->block_map, b)) ++free;
        ext2fs_bg_free_blocks_count_set(fs, g, free);
        totalFree += free;
    }
    ext2fs_free_blocks_count_set(s, totalFree);
    u32 totalInodes = 0;
    for (dgrp_t g = 0; g < fs->group_desc_count; ++g) {
        // Inode numbers start at 1: with 2048 per group, group 1 covers 2049 to 4096.
        const ext2_ino_t first = g * s->s_inodes_per_group + 1;
        u32 free = 0;
        for (ext2_ino_t i = first; i < first + s->s_inodes_per_group; ++i)
            if (!ext2fs_fast_test_inode_bitmap2(fs->inode_map, i)) ++free;
        ext2fs_bg_free_inodes_count_set(fs, g, free);
        totalInodes += free;
    }
    s->s_free_inodes_count = totalInodes;
    ext2fs_mark_super_dirty(fs);
    return 0;
}
