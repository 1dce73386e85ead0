// Pass 3: every directory must reach the root through its parents, and its
// ".." must name the parent that holds it; the root and "lost+found" must
// be there.
#include <vector>

#include "e2fsck.h"

namespace {

constexpr char LOST_AND_FOUND[] = "lost+found";

bool check_root(e2fsck_t ctx) {
    problem_context pctx;
    clear_problem_context(&pctx);
    pctx.ino = EXT2_ROOT_INO;
    if (ext2fs_test_inode_bitmap2(ctx->inode_used_map, EXT2_ROOT_INO)) {
        if (!ext2fs_test_inode_bitmap2(ctx->inode_dir_map, EXT2_ROOT_INO)) {
            fix_problem(ctx, 0x030014, &pctx);
            ctx->flags |= E2F_FLAG_ABORT;
            return false;
        }
        return true;
    }
    // A new root is what repairing this would take; the table refuses it.
    if (!fix_problem(ctx, 0x030001, &pctx)) {
        if (!e2fsck_stopped(ctx)) fix_problem(ctx, 0x030015, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return false;
    }
    return !e2fsck_stopped(ctx);
}

// Follows the directory up through its parents until one already done.
void check_directory(e2fsck_t ctx, dir_info* dir, ext2fs_inode_bitmap done, ext2fs_inode_bitmap loop,
                     std::vector<ext2_ino_t>& chain, problem_context* pctx) {
    ext2_filsys fs = ctx->fs;
    ext2_ino_t ino = dir->ino;
    chain.clear();
    bool connected = true;
    for (;;) {
        if (ext2fs_test_inode_bitmap2(done, ino)) break;
        ext2fs_mark_inode_bitmap2(done, ino);
        ext2fs_mark_inode_bitmap2(loop, ino);
        chain.push_back(ino);
        dir_info* di = e2fsck_get_dir_info(ctx, ino);
        if (!di) {
            pctx->ino = ino;
            fix_problem(ctx, 0x020016, pctx);
            connected = false;
            break;
        }
        const ext2_ino_t parent = di->parent;
        if (!parent || !e2fsck_valid_inode(fs, parent) || ext2fs_test_inode_bitmap2(loop, parent)) {
            pctx->ino = ino;
            // Reconnecting it under "lost+found" is the repair; the table
            // refuses it.
            fix_problem(ctx, 0x030003, pctx);
            connected = false;
            break;
        }
        ino = parent;
    }
    // Only this walk's marks go: clearing the whole map for every
    // directory would cost a pass over all inodes each time.
    for (ext2_ino_t i : chain) ext2fs_unmark_inode_bitmap2(loop, i);
    if (connected && !e2fsck_stopped(ctx) && dir->dotdot != dir->parent) {
        pctx->ino = dir->ino;
        pctx->ino2 = dir->dotdot;
        pctx->dir = dir->parent;
        fix_problem(ctx, 0x030005, pctx);
    }
}

void check_lost_and_found(e2fsck_t ctx) {
    problem_context pctx;
    clear_problem_context(&pctx);
    ext2_ino_t ino = 0;
    pctx.errcode = ext2fs_lookup(ctx->fs, EXT2_ROOT_INO, LOST_AND_FOUND, sizeof LOST_AND_FOUND - 1, nullptr, &ino);
    if (pctx.errcode == EXT2_ET_FILE_NOT_FOUND) fix_problem(ctx, 0x030004, &pctx);
    else if (pctx.errcode) fix_problem(ctx, 0x030009, &pctx);
}

}  // namespace

void e2fsck_pass3(e2fsck_t ctx) {
    problem_context pctx;
    clear_problem_context(&pctx);
    if (!(ctx->options & E2F_OPT_QUIET)) fix_problem(ctx, 0x030000, &pctx);
    ext2fs_inode_bitmap loop = nullptr, done = nullptr;
    pctx.errcode = e2fsck_allocate_inode_bitmap(ctx, "inode loop detection bitmap", &loop);
    if (!pctx.errcode) pctx.errcode = e2fsck_allocate_inode_bitmap(ctx, "inode done bitmap", &done);
    if (pctx.errcode) {
        fix_problem(ctx, 0x030011, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
    } else if (check_root(ctx)) {
        ext2fs_mark_inode_bitmap2(done, EXT2_ROOT_INO);
        const u32 count = e2fsck_get_num_dirinfo(ctx);
        u32 cursor = 0, n = 0;
        std::vector<ext2_ino_t> chain;
        for (dir_info* dir; (dir = e2fsck_dir_info_iter(ctx, &cursor)) && !e2fsck_stopped(ctx);) {
            if (ctx->progress && ctx->progress(ctx, 3, n++, count)) break;
            if (dir->ino != EXT2_ROOT_INO) check_directory(ctx, dir, done, loop, chain, &pctx);
            else if (dir->dotdot != EXT2_ROOT_INO) {
                pctx.ino = EXT2_ROOT_INO;
                pctx.ino2 = dir->dotdot;
                fix_problem(ctx, 0x030005, &pctx);
            }
        }
        if (!e2fsck_stopped(ctx)) check_lost_and_found(ctx);
    }
    if (loop) ext2fs_free_inode_bitmap(loop);
    if (done) ext2fs_free_inode_bitmap(done);
}
