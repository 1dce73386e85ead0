// Pass 1's block walks, shared by its inode scan.
#pragma once

#include "e2fsck.h"

// The blocks of one inode: marked in use, directory blocks listed for
// pass 2, the size and block count checked against what was found.
void check_blocks(e2fsck_t ctx, problem_context* pctx, char* block_buf);
// Inode 1: its listed bad blocks and its indirect blocks.
void check_bad_block_inode(e2fsck_t ctx, problem_context* pctx, char* block_buf);
// Superblocks, descriptors, bitmaps and inode tables of every group.
void mark_table_blocks(e2fsck_t ctx);
void mark_block_used(e2fsck_t ctx, blk64_t block);
void mark_inode_bad(e2fsck_t ctx, ext2_ino_t ino);
// The inode's links, mode and dtime cleared and written: it is gone.
void e2fsck_clear_inode(e2fsck_t ctx, ext2_ino_t ino, ext2_inode* inode, const char* source);
u32 e2fsck_now();
