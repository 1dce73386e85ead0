// The ext2 checker: five passes over an open file system, every finding a
// numbered problem that the problem table logs and decides. A finding the
// error manager answers with a stop aborts the run: the flag is set, the
// library callbacks return their abort codes and every pass returns at its
// next test of the flags.
#pragma once

#include "ext2_glue.h"

inline constexpr u32 E2F_FLAG_ABORT = 0x01;
inline constexpr u32 E2F_FLAG_CANCEL = 0x02;
inline constexpr u32 E2F_FLAG_RESTART = 0x04;
inline constexpr u32 E2F_FLAG_RUN_RETURN = E2F_FLAG_ABORT | E2F_FLAG_CANCEL | E2F_FLAG_RESTART;
inline constexpr u32 E2F_FLAG_SETJMP_OK = 0x10;

// Every finding is answered "no" and the file system is opened for reading.
inline constexpr u8 E2F_OPT_READONLY = 0x01;
inline constexpr u8 E2F_OPT_QUIET = 0x02;

struct dir_info {
    ext2_ino_t ino;
    ext2_ino_t dotdot;  // what its ".." names
    ext2_ino_t parent;  // the directory whose entry pass 2 found first
};

struct e2fsck_struct;
using e2fsck_t = e2fsck_struct*;

struct e2fsck_struct {
    ext2_filsys fs = nullptr;
    u32 flags = 0;
    u8 options = 0;
    blk64_t superblock = 0;
    blk64_t use_superblock = 0;
    KXRESULT abort_code = 0;
    int (*progress)(e2fsck_t ctx, int pass, unsigned long current, unsigned long maximum) = nullptr;

    ext2fs_inode_bitmap inode_used_map = nullptr;
    ext2fs_inode_bitmap inode_bad_map = nullptr;
    ext2fs_inode_bitmap inode_dir_map = nullptr;
    ext2fs_inode_bitmap inode_bb_map = nullptr;
    ext2fs_block_bitmap block_found_map = nullptr;
    ext2fs_block_bitmap block_dup_map = nullptr;
    ext2fs_block_bitmap block_illegal_map = nullptr;
    ext2_icount_t inode_count = nullptr;      // links found in directory entries
    ext2_icount_t inode_link_info = nullptr;  // links the inodes store

    char* invalid_inode_bitmap_flag = nullptr;
    char* invalid_block_bitmap_flag = nullptr;
    char* invalid_inode_table_flag = nullptr;
    int invalid_bitmaps = 0;

    char* block_buf = nullptr;
    ext2_ino_t stashed_ino = 0;
    ext2_inode* stashed_inode = nullptr;

    u32 dir_info_count = 0;
    u32 dir_info_size = 0;
    dir_info* dir_info_array = nullptr;

    int process_inode_size = 0;
    int inode_buffer_blocks = 0;

    // Statistics, zeroed by a reset.
    u32 fs_directory_count = 0, fs_regular_count = 0, fs_blockdev_count = 0, fs_chardev_count = 0;
    u32 fs_links_count = 0, fs_symlinks_count = 0, fs_fast_symlinks_count = 0, fs_fifo_count = 0;
    u32 fs_total_count = 0, fs_badblocks_count = 0, fs_sockets_count = 0, fs_ind_count = 0;
    u32 fs_dind_count = 0, fs_tind_count = 0, fs_fragmented = 0, large_files = 0;

    void* priv_data = nullptr;  // the run's progress record
};

errcode_t e2fsck_allocate_context(e2fsck_t* out);
void e2fsck_reset_context(e2fsck_t ctx);
void e2fsck_free_context(e2fsck_t ctx);
// The flag bits abort, cancel and restart the run ended with; 0 when none.
int e2fsck_run(e2fsck_t ctx);

void e2fsck_pass1(e2fsck_t ctx);
void e2fsck_pass2(e2fsck_t ctx);
void e2fsck_pass3(e2fsck_t ctx);
void e2fsck_pass4(e2fsck_t ctx);
void e2fsck_pass5(e2fsck_t ctx);

// 1: repair it. The answer comes from the problem table.
int fix_problem(e2fsck_t ctx, u32 code, problem_context* pctx);
int end_problem_latch(e2fsck_t ctx, int mask);
inline constexpr int PR_LATCH_BLOCK = 0x10;
inline constexpr int PR_LATCH_BBLOCK = 0x20;
inline constexpr int PR_LATCH_IBITMAP = 0x40;
int suppress_latch_noop();
void ehandler_operation(const char* text);
void e2fsck_pass1_dupblocks(e2fsck_t ctx, char* buffer);
void fatal_error(e2fsck_t ctx, const char* message);
void* e2fsck_allocate_memory(e2fsck_t ctx, unsigned int size, const char* description);
// Library memory with a failure logged and the run aborted; for maps too.
errcode_t e2fsck_allocate_inode_bitmap(e2fsck_t ctx, const char* description, ext2fs_inode_bitmap* out);
errcode_t e2fsck_allocate_block_bitmap(e2fsck_t ctx, const char* description, ext2fs_block_bitmap* out);
void e2fsck_read_bitmaps(e2fsck_t ctx);
// 0 on success; a failure is logged and aborts the run.
int e2fsck_read_inode(e2fsck_t ctx, ext2_ino_t ino, ext2_inode* inode, const char* proc);
int e2fsck_write_inode(e2fsck_t ctx, ext2_ino_t ino, ext2_inode* inode, const char* proc);
int e2fsck_update_progress(e2fsck_t ctx, int pass, unsigned long current, unsigned long maximum);
inline bool e2fsck_stopped(e2fsck_t ctx) { return (ctx->flags & E2F_FLAG_RUN_RETURN) != 0; }

// Directories as pass 1 finds them and passes 2 and 3 connect them.
void e2fsck_add_dir_info(e2fsck_t ctx, ext2_ino_t ino, ext2_ino_t parent);
dir_info* e2fsck_get_dir_info(e2fsck_t ctx, ext2_ino_t ino);
void e2fsck_free_dir_info(e2fsck_t ctx);
u32 e2fsck_get_num_dirinfo(e2fsck_t ctx);
dir_info* e2fsck_dir_info_iter(e2fsck_t ctx, u32* cursor);

// A bit of a map that holds only valid numbers: numbers read off the disk
// are tested before they reach the library, which complains of any other.
bool e2fsck_valid_block(ext2_filsys fs, blk64_t block);
bool e2fsck_valid_inode(ext2_filsys fs, ext2_ino_t ino);
