// Pass 4: the links each inode stores against the entries pass 2 found.
#include "e2fsck.h"
#include "e2fsck_pass1.h"

namespace {

// An inode in use that no entry names.
void disconnect_inode(e2fsck_t ctx, ext2_ino_t ino, problem_context* pctx) {
    ext2_inode inode{};
    if (e2fsck_read_inode(ctx, ino, &inode, "pass4")) return;
    pctx->ino = ino;
    pctx->inode = &inode;
    // An unnamed file or directory without blocks has no data to reconnect, so it is cleared
    // instead. The return also covers a refused repair, so the same inode does not go on to be
    // reported as 0x040002.
    if (!inode.i_blocks && (LINUX_S_ISREG(inode.i_mode) || LINUX_S_ISDIR(inode.i_mode))) {
        if (fix_problem(ctx, 0x040001, pctx)) {
            ext2fs_icount_store(ctx->inode_link_info, ino, 0);
            e2fsck_clear_inode(ctx, ino, &inode, "disconnect_inode");
        }
        return;
    }
    // Connecting it under "lost+found" is the repair; the table refuses it.
    fix_problem(ctx, 0x040002, pctx);
}

}  // namespace

// Needs the stored and the found link counts still in ctx, and gives both up at the end, so they
// must be filled again before another run.
void e2fsck_pass4(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    if (!(ctx->options & E2F_OPT_QUIET)) fix_problem(ctx, 0x040000, &pctx);
    const ext2_ino_t count = fs->super->s_inodes_count;
    const ext2_ino_t perGroup = fs->super->s_inodes_per_group;
    dgrp_t group = 0;
    for (ext2_ino_t ino = 1; ino <= count && !e2fsck_stopped(ctx); ++ino) {
        // Inode numbers start at 1, so with 8192 per group the inodes 1 and 8193 open groups 0 and
        // 1. Testing perGroup first keeps a zero out of the division.
        if (perGroup && (ino - 1) % perGroup == 0) {
            if (ctx->progress && ctx->progress(ctx, 4, group, fs->group_desc_count)) break;
            ++group;
        }
        // The root passes this test and is checked; with a first inode of 11, inodes 3 to 10 are
        // skipped.
        if (ino == EXT2_BAD_INO || (ino > EXT2_ROOT_INO && ino < EXT2_FIRST_INODE(fs->super))) continue;
        if (!ext2fs_test_inode_bitmap2(ctx->inode_used_map, ino)) continue;
        if (ctx->inode_bb_map && ext2fs_test_inode_bitmap2(ctx->inode_bb_map, ino)) continue;
        __u16 stored = 0, found = 0;
        ext2fs_icount_fetch(ctx->inode_link_info, ino, &stored);
        ext2fs_icount_fetch(ctx->inode_count, ino, &found);
        if (found == 0) {
            disconnect_inode(ctx, ino, &pctx);
            continue;
        }
        if (found == stored) continue;
        ext2_inode inode{};
        // The failed read has already set the abort flag, so leaving the loop is enough.
        if (e2fsck_read_inode(ctx, ino, &inode, "pass4")) break;
        clear_problem_context(&pctx);
        pctx.ino = ino;
        pctx.inode = &inode;
        // A mismatch here is only reported. The repair below writes the found count, whatever the
        // inode held.
        if (inode.i_links_count != stored) {
            pctx.num = stored;
            fix_problem(ctx, 0x040004, &pctx);
            if (e2fsck_stopped(ctx)) break;
        }
        pctx.num = found;
        if (fix_problem(ctx, 0x040003, &pctx)) {
            inode.i_links_count = found;
            e2fsck_write_inode(ctx, ino, &inode, "pass4");
        }
    }
    // The breaks above land here too, so a stopped run also frees the counts.
    ext2fs_free_icount(ctx->inode_link_info);
    ctx->inode_link_info = nullptr;
    ext2fs_free_icount(ctx->inode_count);
    ctx->inode_count = nullptr;
    if (ctx->inode_bb_map) {
        ext2fs_free_inode_bitmap(ctx->inode_bb_map);
        ctx->inode_bb_map = nullptr;
    }
}
