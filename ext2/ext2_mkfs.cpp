/*
 * Carries out separate steps of making an ext2 file system on an ext2_filsys whose group layout
 * already exists. Bad blocks are marked used in the block bitmap, which keeps later allocations
 * off them, while the inode tables are zeroed directly through the I/O channel. The root directory
 * must exist before lost+found can be made in it. The steps share the file system's bitmaps and
 * free counts, and those that can fail stop at the first error and return it.
 */
#include "ext2_mkfs.h"

#include <vector>

#include "core/progress.h"
#include "ext2/ext2.h"

namespace {

constexpr blk64_t ZERO_RUN_BLOCKS = 8;
// A new directory has one block, so eleven expansions make twelve, as many as an ext2 inode maps
// without an indirect block.
constexpr int LOST_AND_FOUND_EXPANSIONS = 11;

}  // namespace

errcode_t handle_bad_blocks(ext2_filsys fs, badblocks_list list) {
    if (!list) return 0;
    const blk64_t first = fs->super->s_first_data_block;
    // These blocks cannot be moved elsewhere, so one bad block among them ends the format. With
    // first 1 and one descriptor block, blocks 1 to 3 are tested.
    for (blk64_t b = first; b <= first + fs->desc_blocks + 1; ++b)
        if (ext2fs_badblocks_list_test(list, static_cast<blk_t>(b))) return EXT2_ERR_MISC;
    // A bad superblock copy or descriptor block of a later group stays
    // outside the counts of free blocks.
    for (dgrp_t g = 1; g < fs->group_desc_count; ++g) {
        const blk64_t start = ext2fs_group_first_block2(fs, g);
        if (!ext2fs_bg_has_super(fs, g)) continue;
        for (blk64_t b = start; b <= start + fs->desc_blocks; ++b) {
            if (!ext2fs_badblocks_list_test(list, static_cast<blk_t>(b))) continue;
            ext2fs_bg_free_blocks_count_set(fs, g, ext2fs_bg_free_blocks_count(fs, g) + 1);
            ext2fs_free_blocks_count_add(fs->super, 1);
        }
    }
    badblocks_iterate it = nullptr;
    if (errcode_t r = ext2fs_badblocks_list_iterate_begin(list, &it)) return r;
    for (blk_t b = 0; ext2fs_badblocks_list_iterate(it, &b);) ext2fs_mark_block_bitmap2(fs->block_map, b);
    ext2fs_badblocks_list_iterate_end(it);
    return 0;
}

errcode_t write_inode_tables(ext2_filsys fs, PROGRESS* scope) {
    std::vector<u8> zeros(ZERO_RUN_BLOCKS * fs->blocksize, 0);
    for (dgrp_t g = 0; g < fs->group_desc_count; ++g) {
        // The percentage is taken before the group is written: group 3 of 8 reports 37. A null
        // scope means no progress display.
        if (scope) scope->Update(static_cast<u32>(u64{g} * 100 / fs->group_desc_count), 0);
        blk64_t at = ext2fs_inode_table_loc(fs, g);
        for (blk64_t left = fs->inode_blocks_per_group; left > 0;) {
            // The last run is cut to what is left, so a table of 214 blocks takes 26 runs of 8 and
            // one of 6.
            const blk64_t n = left < ZERO_RUN_BLOCKS ? left : ZERO_RUN_BLOCKS;
            if (errcode_t r = io_channel_write_blk64(fs->io, at, static_cast<int>(n), zeros.data())) return r;
            at += n;
            left -= n;
        }
    }
    return 0;
}

errcode_t create_lost_and_found(ext2_filsys fs) {
    static const char name[] = "lost+found";
    if (errcode_t r = ext2fs_mkdir(fs, EXT2_ROOT_INO, 0, name)) return r;
    ext2_ino_t ino = 0;
    // ext2fs_mkdir was given inode 0 and picked a number itself, so the lookup has to find it. The
    // length leaves out the terminator.
    if (errcode_t r = ext2fs_lookup(fs, EXT2_ROOT_INO, name, sizeof name - 1, nullptr, &ino)) return r;
    // Room for the checker's reconnections without allocating.
    for (int i = 0; i < LOST_AND_FOUND_EXPANSIONS; ++i)
        if (errcode_t r = ext2fs_expand_dir(fs, ino)) return r;
    return 0;
}

void reserve_inodes(ext2_filsys fs) {
    // On revision 0, where the first ordinary inode is 11, this takes inodes 3 to 10. Inodes 1 and
    // 2 are not touched here.
    for (ext2_ino_t ino = EXT2_ROOT_INO + 1; ino < EXT2_FIRST_INODE(fs->super); ++ino)
        ext2fs_inode_alloc_stats2(fs, ino, +1, 0);
    ext2fs_mark_ib_dirty(fs);
}

errcode_t create_bad_block_inode(ext2_filsys fs, badblocks_list list) {
    ext2fs_mark_inode_bitmap2(fs->inode_map, EXT2_BAD_INO);
    ext2fs_inode_alloc_stats2(fs, EXT2_BAD_INO, +1, 0);
    return ext2fs_update_bb_inode(fs, list);
}
