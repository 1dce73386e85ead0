// The checker's context and the run of its passes.
#include <new>

#include "e2fsck.h"

namespace {

using pass_t = void (*)(e2fsck_t);
// Order matters: pass 2 reads the in-use and directory maps, the directory block list and the
// directory table that pass 1 builds. The nullptr at the end is what stops the loop in e2fsck_run.
constexpr pass_t check_pass_table[] = {e2fsck_pass1, e2fsck_pass2, e2fsck_pass3, e2fsck_pass4, e2fsck_pass5, nullptr};

constexpr int INODE_BATCH = 256;

// Takes the pointer by reference so the context's own field becomes null; a second reset then
// finds nothing left to free.
template <class T>
void FreeMap(T*& map) {
    if (map) ext2fs_free_generic_bmap(map);
    map = nullptr;
}

}  // namespace

errcode_t e2fsck_allocate_context(e2fsck_t* out) {
    *out = new (std::nothrow) e2fsck_struct;
    if (!*out) return EXT2_ET_NO_MEMORY;
    (*out)->process_inode_size = INODE_BATCH;
    return 0;
}

void e2fsck_reset_context(e2fsck_t ctx) {
    ctx->flags = 0;
    FreeMap(ctx->inode_used_map);
    FreeMap(ctx->inode_bad_map);
    FreeMap(ctx->inode_dir_map);
    FreeMap(ctx->inode_bb_map);
    FreeMap(ctx->block_found_map);
    FreeMap(ctx->block_dup_map);
    FreeMap(ctx->block_illegal_map);
    if (ctx->inode_count) ext2fs_free_icount(ctx->inode_count);
    ctx->inode_count = nullptr;
    if (ctx->inode_link_info) ext2fs_free_icount(ctx->inode_link_info);
    ctx->inode_link_info = nullptr;
    // The directory block list hangs off the file system handle, not the context, so it is dropped
    // here before pass 1 calls ext2fs_init_dblist again.
    if (ctx->fs && ctx->fs->dblist) {
        ext2fs_free_dblist(ctx->fs->dblist);
        ctx->fs->dblist = nullptr;
    }
    e2fsck_free_dir_info(ctx);
    ext2fs_free_mem(&ctx->invalid_inode_bitmap_flag);
    ext2fs_free_mem(&ctx->invalid_block_bitmap_flag);
    ext2fs_free_mem(&ctx->invalid_inode_table_flag);
    ext2fs_free_mem(&ctx->block_buf);
    ctx->invalid_bitmaps = 0;
    ctx->fs_directory_count = ctx->fs_regular_count = ctx->fs_blockdev_count = ctx->fs_chardev_count = 0;
    ctx->fs_links_count = ctx->fs_symlinks_count = ctx->fs_fast_symlinks_count = ctx->fs_fifo_count = 0;
    ctx->fs_total_count = ctx->fs_badblocks_count = ctx->fs_sockets_count = ctx->fs_ind_count = 0;
    ctx->fs_dind_count = ctx->fs_tind_count = ctx->fs_fragmented = ctx->large_files = 0;
    ctx->use_superblock = ctx->superblock;
}

void e2fsck_free_context(e2fsck_t ctx) {
    if (!ctx) return;
    e2fsck_reset_context(ctx);
    delete ctx;
}

int e2fsck_run(e2fsck_t ctx) {
    ctx->flags |= E2F_FLAG_SETJMP_OK;
    for (const pass_t* p = check_pass_table; *p; ++p) {
        // Tested before each pass, so a pass that leaves the run stopped keeps the later ones from
        // working on half-built maps.
        if (e2fsck_stopped(ctx)) break;
        (*p)(ctx);
        if (ctx->progress) ctx->progress(ctx, 0, 0, 0);
    }
    ctx->flags &= ~E2F_FLAG_SETJMP_OK;
    // The caller sees just the bits in E2F_FLAG_RUN_RETURN; zero means none of them was raised.
    return static_cast<int>(ctx->flags & E2F_FLAG_RUN_RETURN);
}
