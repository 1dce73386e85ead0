// Pass 5: the bitmaps on disk against what the earlier passes found in use,
// and the free and directory counts of every group and of the whole.
#include <vector>

#include "e2fsck.h"

namespace {

// Both maps must cover first through last, or nothing can be compared.
template <class Map, class Start, class End>
bool covers(Map a, Map b, u64 first, u64 last, Start start, End end) {
    // The accessors come in as arguments so that one template serves block maps and inode maps
    // alike. Both ends are inclusive.
    return start(a) <= first && end(a) >= last && start(b) <= first && end(b) >= last;
}

// Walks all blocks once to compare the two maps and count free blocks by group, replaces the
// bitmap if they differ, then sets the stored counts against the counted ones. Both maps must be
// loaded before the call.
void check_block_bitmaps(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    const blk64_t first = fs->super->s_first_data_block;
    // Block numbers run up to the total less one, even when the first data block is 1.
    const blk64_t last = ext2fs_blocks_count(fs->super) - 1;
    if (!covers(ctx->block_found_map, fs->block_map, first, last, ext2fs_get_block_bitmap_start2,
                ext2fs_get_block_bitmap_end2)) {
        pctx.blk = first;
        pctx.blk2 = last;
        fix_problem(ctx, 0x050010, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    const dgrp_t groups = fs->group_desc_count;
    std::vector<blk64_t> groupFree(groups);
    blk64_t freeBlocks = 0;
    // Runs at most twice. Counts from the first walk describe the old bitmap, so after a
    // replacement a second walk takes them afresh; the replaced flag rules out a third.
    for (bool replaced = false;;) {
        bool differed = false;
        freeBlocks = 0;
        dgrp_t g = 0;
        blk64_t inGroup = 0, free = 0;
        for (blk64_t b = first; b <= last; ++b) {
            const bool actual = ext2fs_test_block_bitmap2(ctx->block_found_map, b);
            const bool bitmap = ext2fs_test_block_bitmap2(fs->block_map, b);
            if (actual != bitmap) {
                pctx.blk = b;
                // The answer is not used, because the repair is not made bit by bit: a difference
                // is only noted, and the whole map is swapped after the walk.
                fix_problem(ctx, actual ? 0x050005 : 0x050004, &pctx);
                if (e2fsck_stopped(ctx)) return;
                differed = true;
            }
            // Free blocks are counted from the file system's bitmap, not from the found map, so
            // the totals fit the bitmap that stays in place.
            if (!bitmap) {
                ++free;
                ++freeBlocks;
            }
            // The last group may be short, so the last block closes it as well. With first block
            // 1, 8192 blocks per group and last block 20000, groups close at 8192, 16384 and
            // 20000.
            if (++inGroup == fs->super->s_blocks_per_group || b == last) {
                if (g < groups) groupFree[g] = free;
                ++g;
                inGroup = free = 0;
                // Blocks take the first half of the pass and inodes the second: with 10 groups
                // this reports 1 to 10 of 20. A non-zero answer leaves before any count is
                // compared.
                if (ctx->progress && ctx->progress(ctx, 5, g, u64{groups} * 2)) return;
            }
        }
        if (!differed || replaced) break;
        if (!end_problem_latch(ctx, PR_LATCH_BLOCK)) break;
        // The map of what is in use becomes the bitmap as a whole.
        ext2fs_block_bitmap copy = nullptr;
        // The copy is made before the old bitmap is freed, so a failure leaves the file system
        // with a usable map. It must be a copy, since e2fsck_pass5 later frees the found map
        // itself.
        pctx.errcode = ext2fs_copy_bitmap(ctx->block_found_map, &copy);
        if (pctx.errcode) {
            fix_problem(ctx, 0x100025, &pctx);
            ctx->flags |= E2F_FLAG_ABORT;
            return;
        }
        ext2fs_free_block_bitmap(fs->block_map);
        fs->block_map = copy;
        // The bits past the last block must be set in the new map too, which check_block_end tests
        // later.
        ext2fs_set_bitmap_padding(fs->block_map);
        ext2fs_mark_bb_dirty(fs);
        replaced = true;
    }
    for (dgrp_t g = 0; g < groups; ++g) {
        if (groupFree[g] == ext2fs_bg_free_blocks_count(fs, g)) continue;
        pctx.group = static_cast<int>(g);
        pctx.blk = ext2fs_bg_free_blocks_count(fs, g);
        pctx.blk2 = groupFree[g];
        if (fix_problem(ctx, 0x05000E, &pctx)) {
            ext2fs_bg_free_blocks_count_set(fs, g, static_cast<u32>(groupFree[g]));
            ext2fs_mark_super_dirty(fs);
        }
        if (e2fsck_stopped(ctx)) return;
    }
    // The total comes from the same walk as the group counts, but it is compared with its own
    // field in the superblock, so either can be wrong alone.
    if (freeBlocks != ext2fs_free_blocks_count(fs->super)) {
        pctx.group = 0;
        pctx.blk = ext2fs_free_blocks_count(fs->super);
        pctx.blk2 = freeBlocks;
        if (fix_problem(ctx, 0x05000F, &pctx)) {
            ext2fs_free_blocks_count_set(fs->super, freeBlocks);
            ext2fs_mark_super_dirty(fs);
        }
    }
}

// Follows the same plan as check_block_bitmaps, with a count of directories for each group added.
void check_inode_bitmaps(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    const ext2_ino_t count = fs->super->s_inodes_count;
    // Inodes are numbered from 1, so the count is itself the last valid number.
    if (!covers(ctx->inode_used_map, fs->inode_map, 1, count, ext2fs_get_inode_bitmap_start2,
                ext2fs_get_inode_bitmap_end2)) {
        pctx.ino = 1;
        pctx.ino2 = count;
        fix_problem(ctx, 0x050010, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    const dgrp_t groups = fs->group_desc_count;
    std::vector<u32> groupFree(groups), groupDirs(groups);
    u32 freeInodes = 0;
    for (bool replaced = false;;) {
        bool differed = false;
        freeInodes = 0;
        dgrp_t g = 0;
        u32 inGroup = 0, free = 0, dirs = 0;
        for (ext2_ino_t i = 1; i <= count; ++i) {
            const bool actual = ext2fs_test_inode_bitmap2(ctx->inode_used_map, i);
            const bool bitmap = ext2fs_test_inode_bitmap2(fs->inode_map, i);
            if (actual != bitmap) {
                pctx.ino = i;
                fix_problem(ctx, actual ? 0x050009 : 0x050008, &pctx);
                if (e2fsck_stopped(ctx)) return;
                differed = true;
            }
            if (!bitmap) {
                ++free;
                ++freeInodes;
            } else if (ext2fs_test_inode_bitmap2(ctx->inode_dir_map, i)) {
                // A directory mark counts only where the bitmap has the inode in use, so an inode
                // is counted as free or as a directory, not both.
                ++dirs;
            }
            if (++inGroup == fs->super->s_inodes_per_group || i == count) {
                if (g < groups) {
                    groupFree[g] = free;
                    groupDirs[g] = dirs;
                }
                ++g;
                inGroup = free = dirs = 0;
                // Adding groups carries on where the block walk ended: with 10 groups this reports
                // 11 to 20 of 20.
                if (ctx->progress && ctx->progress(ctx, 5, groups + g, u64{groups} * 2)) return;
            }
        }
        if (!differed || replaced) break;
        // A difference was found, so the used map replaces the bitmap and the loop counts again,
        // as for blocks.
        if (!end_problem_latch(ctx, PR_LATCH_IBITMAP)) break;
        ext2fs_inode_bitmap copy = nullptr;
        pctx.errcode = ext2fs_copy_bitmap(ctx->inode_used_map, &copy);
        if (pctx.errcode) {
            fix_problem(ctx, 0x100024, &pctx);
            ctx->flags |= E2F_FLAG_ABORT;
            return;
        }
        ext2fs_free_inode_bitmap(fs->inode_map);
        fs->inode_map = copy;
        ext2fs_set_bitmap_padding(fs->inode_map);
        ext2fs_mark_ib_dirty(fs);
        replaced = true;
    }
    for (dgrp_t g = 0; g < groups && !e2fsck_stopped(ctx); ++g) {
        pctx.group = static_cast<int>(g);
        if (groupFree[g] != ext2fs_bg_free_inodes_count(fs, g)) {
            pctx.ino = ext2fs_bg_free_inodes_count(fs, g);
            pctx.ino2 = groupFree[g];
            if (fix_problem(ctx, 0x05000B, &pctx)) {
                ext2fs_bg_free_inodes_count_set(fs, g, groupFree[g]);
                ext2fs_mark_super_dirty(fs);
            }
        }
        // Reporting the free count may have stopped the run, so that is tested again before a
        // second finding on the same group.
        if (!e2fsck_stopped(ctx) && groupDirs[g] != ext2fs_bg_used_dirs_count(fs, g)) {
            pctx.ino = ext2fs_bg_used_dirs_count(fs, g);
            pctx.ino2 = groupDirs[g];
            if (fix_problem(ctx, 0x05000C, &pctx)) {
                ext2fs_bg_used_dirs_count_set(fs, g, groupDirs[g]);
                ext2fs_mark_super_dirty(fs);
            }
        }
    }
    if (!e2fsck_stopped(ctx) && freeInodes != fs->super->s_free_inodes_count) {
        pctx.group = -1;
        pctx.ino = fs->super->s_free_inodes_count;
        pctx.ino2 = freeInodes;
        if (fix_problem(ctx, 0x05000D, &pctx)) {
            fs->super->s_free_inodes_count = freeInodes;
            ext2fs_mark_super_dirty(fs);
        }
    }
}

// The bits past the last inode and the last block, to the end of each
// bitmap's storage, must be set.
void check_inode_end(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    // This is where the map would end if every group were full; the real end may come sooner.
    const ext2_ino_t end = fs->super->s_inodes_per_group * fs->group_desc_count;
    ext2_ino_t save = 0;
    // Moves the map's end out so that the padding bits can be tested and marked, and keeps the
    // former end in save. It has to be put back below.
    pctx.errcode = ext2fs_fudge_inode_bitmap_end(fs->inode_map, end, &save);
    if (pctx.errcode) {
        pctx.num = 1;
        fix_problem(ctx, 0x050011, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    // The test against save stops the loop if the 32-bit number wraps to 0 after the highest
    // value.
    for (ext2_ino_t i = save + 1; i <= end && i > save; ++i) {
        if (ext2fs_test_inode_bitmap2(fs->inode_map, i)) continue;
        if (fix_problem(ctx, 0x050001, &pctx)) {
            // The first clear bit settles it: one finding is reported and the whole padding is
            // marked, so the outer loop then ends.
            for (ext2_ino_t k = save + 1; k <= end && k > save; ++k) ext2fs_mark_inode_bitmap2(fs->inode_map, k);
            ext2fs_mark_ib_dirty(fs);
        }
        break;
    }
    // Without this the map would go on claiming inodes that do not exist. The num values 1 to 4
    // tell which of the four moves of an end failed, here and in check_block_end.
    if ((pctx.errcode = ext2fs_fudge_inode_bitmap_end(fs->inode_map, save, nullptr))) {
        pctx.num = 2;
        fix_problem(ctx, 0x050011, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
    }
}

void check_block_end(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    // With first block 1, 8192 blocks per group and 2 groups the end is 16384. Widening to 64 bits
    // keeps the product from wrapping.
    const blk64_t end = fs->super->s_first_data_block + u64{fs->super->s_blocks_per_group} * fs->group_desc_count - 1;
    blk64_t save = 0;
    pctx.errcode = ext2fs_fudge_block_bitmap_end2(fs->block_map, end, &save);
    if (pctx.errcode) {
        pctx.num = 3;
        fix_problem(ctx, 0x050011, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    // Block numbers are 64 bits wide here, so no guard against wrapping is needed as it is for
    // inodes.
    for (blk64_t b = save + 1; b <= end; ++b) {
        if (ext2fs_test_block_bitmap2(fs->block_map, b)) continue;
        pctx.blk = b;
        if (fix_problem(ctx, 0x050002, &pctx)) {
            for (blk64_t k = save + 1; k <= end; ++k) ext2fs_mark_block_bitmap2(fs->block_map, k);
            ext2fs_mark_bb_dirty(fs);
        }
        break;
    }
    if ((pctx.errcode = ext2fs_fudge_block_bitmap_end2(fs->block_map, save, nullptr))) {
        pctx.num = 4;
        fix_problem(ctx, 0x050011, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
    }
}

}  // namespace

// The order matters: the bitmaps are read before they are compared, and the padding is checked
// after any replacement, so it is the final map that gets tested. A stop between steps returns
// early and leaves the three maps of the earlier passes in ctx.
void e2fsck_pass5(e2fsck_t ctx) {
    problem_context pctx;
    clear_problem_context(&pctx);
    if (!(ctx->options & E2F_OPT_QUIET)) fix_problem(ctx, 0x050000, &pctx);
    e2fsck_read_bitmaps(ctx);
    if (e2fsck_stopped(ctx)) return;
    check_block_bitmaps(ctx);
    if (e2fsck_stopped(ctx)) return;
    check_inode_bitmaps(ctx);
    if (e2fsck_stopped(ctx)) return;
    check_inode_end(ctx);
    if (e2fsck_stopped(ctx)) return;
    check_block_end(ctx);
    // The comparisons are over, so the maps are released, and the cleared pointers keep ctx from
    // naming freed memory.
    ext2fs_free_inode_bitmap(ctx->inode_used_map);
    ctx->inode_used_map = nullptr;
    ext2fs_free_inode_bitmap(ctx->inode_dir_map);
    ctx->inode_dir_map = nullptr;
    ext2fs_free_block_bitmap(ctx->block_found_map);
    ctx->block_found_map = nullptr;
}
