/*
 * Finds out which blocks are taken and by whom, first for the metadata of the groups and then
 * inode by inode, and checks each inode's size and block count against its walk. mark_table_blocks
 * has to run first, since a block already in block_found_map is treated as claimed twice when an
 * inode claims it too. For an inode, check_blocks or check_bad_block_inode fills a
 * process_block_struct and passes it through ext2fs_block_iterate3 to a callback, which leaves its
 * findings there. Errors that cannot be worked around set E2F_FLAG_ABORT, and the callbacks test
 * for a stopped run at each block.
 */
#include <ctime>

#include "e2fsck_pass1.h"

namespace {

// Made afresh and zeroed for each inode; it carries the callback's findings back to the function
// that started the walk.
struct process_block_struct {
    e2fsck_t ctx;
    ext2_ino_t ino;
    bool is_dir;
    bool is_reg;
    // Set when the user agrees to give up an inode with many illegal blocks; check_blocks does the
    // clearing after the walk has ended.
    bool clear;
    bool suppress;
    bool fragmented;
    bool changed;  // the walk wrote new block numbers into the inode
    int num_illegal_blocks;
    // Includes indirect blocks, because the inode's own block count includes them too.
    blk64_t num_blocks;
    // Logical number of the last data block met. It starts at -1, so last_block + 1 is 0 for an
    // inode without data.
    e2_blkcnt_t last_block;
    blk64_t previous_block;
    ext2_inode* inode;
    problem_context* pctx;
};

// The largest file a block size allows: twelve direct blocks and three
// levels of indirect ones.
u64 MaxFileSize(u32 blockSize) {
    // A block number takes four bytes. With 1024-byte blocks an indirect block holds 256 of them,
    // which gives 12 + 256 + 65536 + 16777216 = 16843020 blocks, or a largest size of 17247252479
    // bytes.
    const u64 b = blockSize / 4;
    return (12 + b + b * b + b * b * b) * blockSize - 1;
}

// Puts the block on the list that pass 2 walks; block 0 stands for a hole. A failure ends the run,
// since pass 2 would otherwise miss part of a directory.
void AddDirBlock(process_block_struct* p, blk64_t block, e2_blkcnt_t count) {
    e2fsck_t ctx = p->ctx;
    problem_context* pctx = p->pctx;
    pctx->errcode = ext2fs_add_dir_block2(ctx->fs->dblist, p->ino, block, static_cast<int>(count));
    if (pctx->errcode) {
        pctx->blk = block;
        pctx->num = static_cast<u64>(count);
        fix_problem(ctx, 0x10002B, pctx);
        ctx->flags |= E2F_FLAG_ABORT;
    }
}

int process_block(ext2_filsys fs, blk64_t* block_nr, e2_blkcnt_t blockcnt, blk64_t, int, void* priv) {
    auto* p = static_cast<process_block_struct*>(priv);
    e2fsck_t ctx = p->ctx;
    problem_context* pctx = p->pctx;
    if (e2fsck_stopped(ctx)) return BLOCK_ABORT;
    blk64_t blk = *block_nr;
    if (blk == 0) {
        // Holes are delivered just for directories, and those inside the directory's size are
        // listed. With 1024-byte blocks and a size of 3072, a hole at logical block 2 is listed
        // (2048 < 3072) and one at block 3 is not.
        if (p->is_dir && blockcnt >= 0 && u64(blockcnt) * fs->blocksize < p->inode->i_size) AddDirBlock(p, 0, blockcnt);
        return e2fsck_stopped(ctx) ? BLOCK_ABORT : 0;
    }
    // Indirect blocks are part of the sequence, so one lying between its neighbours does not count
    // as a break. A previous block of 0 means this is the first.
    if (p->previous_block && p->previous_block + 1 != blk) p->fragmented = true;
    p->previous_block = blk;

    if (!e2fsck_valid_block(fs, blk)) {
        ++p->num_illegal_blocks;
        // Asked at the 12th illegal block, the 24th and so on, so a badly damaged inode can be
        // given up as a whole.
        if (!p->suppress && p->num_illegal_blocks % 12 == 0) {
            if (fix_problem(ctx, 0x010011, pctx)) {
                p->clear = true;
                return BLOCK_ABORT;
            }
            if (fix_problem(ctx, 0x10002D, pctx)) p->suppress = true;
        }
        pctx->blk = blk;
        pctx->blkcount = blockcnt;
        if (!fix_problem(ctx, 0x01000E, pctx)) return e2fsck_stopped(ctx) ? BLOCK_ABORT : 0;
        *block_nr = 0;
        p->changed = true;
        // Tells the iterator to write the zeroed slot back to the inode or the indirect block. The
        // block is neither marked nor counted.
        return BLOCK_CHANGED;
    }
    mark_block_used(ctx, blk);
    ++p->num_blocks;
    // Indirect blocks arrive with a negative count and must not move the end of the data.
    if (blockcnt >= 0) p->last_block = blockcnt;
    if (p->is_dir && blockcnt >= 0) AddDirBlock(p, blk, blockcnt);
    return e2fsck_stopped(ctx) ? BLOCK_ABORT : 0;
}

// The kind of metadata a bad block of inode 1 lies in, as a problem code.
u32 BadMetadataProblem(ext2_filsys fs, blk64_t blk) {
    for (dgrp_t g = 0; g < fs->group_desc_count; ++g) {
        const blk64_t first = ext2fs_group_first_block2(fs, g);
        if (ext2fs_bg_has_super(fs, g)) {
            if (blk == first) return g == 0 ? 0x100019 : 0x10001B;
            if (blk > first && blk <= first + fs->desc_blocks) return g == 0 ? 0x10001A : 0x10001C;
        }
        if (blk == ext2fs_block_bitmap_loc(fs, g)) return 0x01000A;
        if (blk == ext2fs_inode_bitmap_loc(fs, g)) return 0x01000B;
        const blk64_t table = ext2fs_inode_table_loc(fs, g);
        if (blk >= table && blk < table + fs->inode_blocks_per_group) return 0x10001D;
    }
    return 0;
}

int process_bad_block(ext2_filsys fs, blk64_t* block_nr, e2_blkcnt_t blockcnt, blk64_t, int, void* priv) {
    auto* p = static_cast<process_block_struct*>(priv);
    e2fsck_t ctx = p->ctx;
    problem_context* pctx = p->pctx;
    if (e2fsck_stopped(ctx)) return BLOCK_ABORT;
    const blk64_t blk = *block_nr;
    if (!blk) return 0;
    pctx->blk = blk;
    pctx->blkcount = blockcnt;
    if (!e2fsck_valid_block(fs, blk)) {
        if (fix_problem(ctx, 0x010012, pctx)) {
            *block_nr = 0;
            return BLOCK_CHANGED;
        }
        return e2fsck_stopped(ctx) ? BLOCK_ABORT : 0;
    }
    // A negative count is an indirect block of inode 1 itself, holding the list. If something else
    // already owns that block, the slot can be zeroed, which drops the part of the list below it.
    if (blockcnt < 0) {
        if (ext2fs_test_block_bitmap2(ctx->block_found_map, blk)) {
            if (fix_problem(ctx, 0x010015, pctx)) {
                *block_nr = 0;
                return BLOCK_CHANGED;
            }
            return e2fsck_stopped(ctx) ? BLOCK_ABORT : 0;
        }
        mark_block_used(ctx, blk);
        return 0;
    }
    ++ctx->fs_badblocks_count;
    // A bad block nobody has claimed is marked in use, so a file that claims it later lands in
    // block_dup_map.
    if (!ext2fs_test_block_bitmap2(ctx->block_found_map, blk)) {
        mark_block_used(ctx, blk);
        return 0;
    }
    if (const u32 problem = BadMetadataProblem(fs, blk)) {
        fix_problem(ctx, problem, pctx);
        return e2fsck_stopped(ctx) ? BLOCK_ABORT : 0;
    }
    // Listed twice, or claimed by an inode before this one.
    mark_block_used(ctx, blk);
    return 0;
}

// Marks one run of metadata; false when a block of it was already taken.
bool MarkRun(e2fsck_t ctx, blk64_t first, blk64_t count) {
    bool clean = true;
    for (blk64_t b = first; b < first + count; ++b) {
        if (ext2fs_test_block_bitmap2(ctx->block_found_map, b)) {
            clean = false;
            continue;
        }
        ext2fs_mark_block_bitmap2(ctx->block_found_map, b);
        ext2fs_mark_block_bitmap2(ctx->block_illegal_map, b);
    }
    return clean;
}

// The last test catches a sum that wraps around: with first at the largest 64-bit value and count
// 2 the sum is 1, which would pass the upper limit but is less than first.
bool InsideFs(ext2_filsys fs, blk64_t first, blk64_t count) {
    return first >= fs->super->s_first_data_block && first + count <= ext2fs_blocks_count(fs->super) &&
           first + count >= first;
}

// A location the descriptor gives, checked before anything is marked there;
// false when the run ended or the table was found taken.
bool MarkTable(e2fsck_t ctx, dgrp_t g, blk64_t first, blk64_t count, u32 outside, u32 taken, char* invalid) {
    problem_context pctx;
    clear_problem_context(&pctx);
    pctx.group = static_cast<int>(g);
    pctx.blk = first;
    if (!InsideFs(ctx->fs, first, count)) {
        fix_problem(ctx, outside, &pctx);
        return !e2fsck_stopped(ctx);
    }
    if (!MarkRun(ctx, first, count) && fix_problem(ctx, taken, &pctx)) {
        invalid[g] = 1;
        ++ctx->invalid_bitmaps;
    }
    return !e2fsck_stopped(ctx);
}

}  // namespace

u32 e2fsck_now() { return static_cast<u32>(std::time(nullptr)); }

void mark_block_used(e2fsck_t ctx, blk64_t block) {
    if (!ext2fs_test_block_bitmap2(ctx->block_found_map, block)) {
        ext2fs_mark_block_bitmap2(ctx->block_found_map, block);
        return;
    }
    // Created at the first second claim, so pass 1 can test the pointer to learn whether any block
    // is shared. Third and later claims set the same bit again.
    if (!ctx->block_dup_map) {
        problem_context pctx;
        clear_problem_context(&pctx);
        pctx.errcode = e2fsck_allocate_block_bitmap(ctx, "multiply claimed block map", &ctx->block_dup_map);
        if (pctx.errcode) {
            fix_problem(ctx, 0x100025, &pctx);
            ctx->flags |= E2F_FLAG_ABORT;
            return;
        }
    }
    ext2fs_mark_block_bitmap2(ctx->block_dup_map, block);
}

void mark_inode_bad(e2fsck_t ctx, ext2_ino_t ino) {
    // Made on first use; pass 2 takes a null map to mean that no inode was found odd.
    if (!ctx->inode_bad_map) {
        problem_context pctx;
        clear_problem_context(&pctx);
        pctx.errcode = e2fsck_allocate_inode_bitmap(ctx, "bad inode map", &ctx->inode_bad_map);
        if (pctx.errcode) {
            fix_problem(ctx, 0x100024, &pctx);
            ctx->flags |= E2F_FLAG_ABORT;
            return;
        }
    }
    ext2fs_mark_inode_bitmap2(ctx->inode_bad_map, ino);
}

// Blocks of a cleared directory may already be on the list for pass 2, which skips them because
// the in-use bit is gone. The mode in the inode is not touched.
void e2fsck_clear_inode(e2fsck_t ctx, ext2_ino_t ino, ext2_inode* inode, const char* source) {
    inode->i_links_count = 0;
    inode->i_dtime = e2fsck_now();
    ext2fs_unmark_inode_bitmap2(ctx->inode_used_map, ino);
    ext2fs_unmark_inode_bitmap2(ctx->inode_dir_map, ino);
    if (ctx->inode_bad_map) ext2fs_unmark_inode_bitmap2(ctx->inode_bad_map, ino);
    e2fsck_write_inode(ctx, ino, inode, source);
}

void mark_table_blocks(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    for (dgrp_t g = 0; g < fs->group_desc_count; ++g) {
        // One superblock plus the descriptor blocks, in groups that carry a copy. Within a group
        // these come first, then the inode table, then the bitmaps, so an overlap is blamed on the
        // part marked later.
        if (ext2fs_bg_has_super(fs, g)) MarkRun(ctx, ext2fs_group_first_block2(fs, g), 1 + fs->desc_blocks);
        if (!MarkTable(ctx, g, ext2fs_inode_table_loc(fs, g), fs->inode_blocks_per_group, 0x000006, 0x010009,
                       ctx->invalid_inode_table_flag) ||
            !MarkTable(ctx, g, ext2fs_block_bitmap_loc(fs, g), 1, 0x000004, 0x010007, ctx->invalid_block_bitmap_flag) ||
            !MarkTable(ctx, g, ext2fs_inode_bitmap_loc(fs, g), 1, 0x000005, 0x010008, ctx->invalid_inode_bitmap_flag))
            return;
    }
}

void check_bad_block_inode(e2fsck_t ctx, problem_context* pctx, char* block_buf) {
    process_block_struct pb{};
    pb.ctx = ctx;
    pb.ino = EXT2_BAD_INO;
    pb.inode = pctx->inode;
    pb.pctx = pctx;
    pb.last_block = -1;
    if (!ext2fs_inode_has_valid_blocks2(ctx->fs, pctx->inode)) return;
    pctx->errcode = ext2fs_block_iterate3(ctx->fs, EXT2_BAD_INO, 0, block_buf, process_bad_block, &pb);
    if (e2fsck_stopped(ctx)) return;
    if (pctx->errcode) {
        fix_problem(ctx, 0x100029, pctx);
        ctx->flags |= E2F_FLAG_ABORT;
    }
}

// The order of steps matters: a stopped run comes first, then the reread, then giving the inode
// up, and only then the comparison of size and count, which needs the findings of a complete walk.
void check_blocks(e2fsck_t ctx, problem_context* pctx, char* block_buf) {
    ext2_filsys fs = ctx->fs;
    ext2_inode* inode = pctx->inode;
    const ext2_ino_t ino = pctx->ino;
    process_block_struct pb{};
    pb.ctx = ctx;
    pb.ino = ino;
    pb.inode = inode;
    pb.pctx = pctx;
    pb.last_block = -1;
    pb.is_dir = LINUX_S_ISDIR(inode->i_mode);
    pb.is_reg = LINUX_S_ISREG(inode->i_mode);
    pctx->errcode = 0;
    // Devices and symlinks that keep their target in the inode have no block numbers to walk; the
    // checks below then see zero blocks.
    if (ext2fs_inode_has_valid_blocks2(fs, inode))
        pctx->errcode = ext2fs_block_iterate3(fs, ino, pb.is_dir ? BLOCK_FLAG_HOLE : 0, block_buf, process_block, &pb);
    if (e2fsck_stopped(ctx)) return;
    // The walk wrote the inode's changed block numbers itself.
    if (pb.changed && e2fsck_read_inode(ctx, ino, inode, "check_blocks")) return;
    if (pb.clear) {
        e2fsck_clear_inode(ctx, ino, inode, "check_blocks");
        // Blocks seen before the walk stopped remain marked although their inode is gone, so the
        // maps no longer match and the passes have to start over.
        ctx->flags |= E2F_FLAG_RESTART;
        return;
    }
    if (pctx->errcode) {
        fix_problem(ctx, 0x100029, pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    // A file of a whole group's blocks or more has to cross group metadata, so its gaps say
    // nothing and it is not counted.
    if (pb.fragmented && pb.num_blocks < fs->super->s_blocks_per_group) ++ctx->fs_fragmented;

    if (pb.num_blocks == 0 && pb.is_dir) {
        if (fix_problem(ctx, 0x010006, pctx)) {
            e2fsck_clear_inode(ctx, ino, inode, "check_blocks");
            // Takes back the count that check_inode added for this directory.
            --ctx->fs_directory_count;
            return;
        }
        if (e2fsck_stopped(ctx)) return;
    }

    bool dirty = false;
    const u32 bs = fs->blocksize;
    const u64 wanted = u64(pb.last_block + 1) * bs;
    bool badSize = false;
    // A directory's size must be whole blocks and not exceed the blocks found, but it may fall
    // short by the preallocated ones. With 10 blocks found and 7 allowed, a size of 3 blocks
    // passes and 2 does not.
    if (pb.is_dir) {
        const u64 nblock = inode->i_size / bs;
        if (inode->i_size % bs) badSize = true;
        else if (nblock > u64(pb.last_block + 1)) badSize = true;
        else if (nblock < u64(pb.last_block + 1) &&
                 u64(pb.last_block + 1) - nblock > fs->super->s_prealloc_dir_blocks)
            badSize = true;
    } else if (pb.is_reg || LINUX_S_ISLNK(inode->i_mode)) {
        // The high half counts for regular files only. A size past the last block is a hole at the
        // end and is accepted; with last block 4 and 1024-byte blocks, a size under 4096 is wrong,
        // as is one above MaxFileSize.
        const u64 size = inode->i_size | (pb.is_reg ? u64{inode->i_size_high} << 32 : 0);
        if (pb.last_block >= 0 && size < u64(pb.last_block) * bs) badSize = true;
        else if (size > MaxFileSize(bs)) badSize = true;
    }
    if (badSize) {
        pctx->num = wanted;
        if (fix_problem(ctx, 0x01000C, pctx)) {
            inode->i_size = static_cast<u32>(wanted);
            if (pb.is_reg) inode->i_size_high = static_cast<u32>(wanted >> 32);
            dirty = true;
        }
        if (e2fsck_stopped(ctx)) return;
        pctx->num = 0;
    }
    // Counted after the size repair, so a wrong high half that was corrected does not call for the
    // large file feature.
    if (pb.is_reg && inode->i_size_high) ++ctx->large_files;
    // The inode counts sectors, indirect blocks included. With 4096-byte blocks and 512-byte
    // sectors, 13 data blocks and one indirect block give 14 * 8 = 112.
    const u64 sectors = pb.num_blocks * (bs / SECTOR_SIZE);
    if (inode->i_blocks != sectors) {
        pctx->num = sectors;
        if (fix_problem(ctx, 0x01000D, pctx)) {
            inode->i_blocks = static_cast<u32>(sectors);
            dirty = true;
        }
        if (e2fsck_stopped(ctx)) return;
        pctx->num = 0;
    }
    // Size and count repairs are gathered into this one write.
    if (dirty) e2fsck_write_inode(ctx, ino, inode, "check_blocks");
}
