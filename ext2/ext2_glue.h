// The layer between libext2fs and the engine: the I/O manager over the
// registered volume's partition handle, the translation of library codes,
// the logging of findings, the pass progress and the bad-block lists.
#pragma once

#include <ext2fs/ext2fs.h>

#include "core/badsect.h"
#include "core/kxtypes.h"

class EXT2_VOLUME;
class PROGRESS;

// ---- I/O manager ----
extern io_manager kx_io_manager;
// The private record's magic: our own, beside the library's.
inline constexpr errcode_t KX_PRIVATE_MAGIC = 0x7F2BB70E;
inline constexpr u32 KX_NO_BLOCK = 0xFFFFFFFFu;

// Makes `volume` the one the I/O manager serves; *name (freed by the caller
// with ext2fs_free_mem) is the device name to give the library.
errcode_t kx_register(EXT2_VOLUME* volume, char** name);
// A volume going away stops being served.
void kx_unregister(EXT2_VOLUME* volume);

// The private record behind a channel opened by kx_open.
struct kx_private_data {
    errcode_t magic;
    EXT2_VOLUME* volume;
    u8* cache;
    u32 cachedBlock;
};

// ---- translation ----
// Engine codes (below the library's base) pass unchanged.
KXRESULT kx_ext2_err_xlate(long code);

// ---- findings ----
struct pr_xlate {
    u32 problem;
    u32 code;
    u32 severity;
    u32 flags;
};
inline constexpr u32 PR_FIX = 0x01;
inline constexpr u32 PR_SILENT = 0x02;
inline constexpr u32 PR_LIBRARY_CODE = 0x04;
inline constexpr u32 PR_INODE_ARG = 0x08;
inline constexpr u32 PR_BLOCK_ARG = 0x10;

const pr_xlate* find_problem(u32 problem);

// One finding of the checker.
struct problem_context {
    errcode_t errcode;
    ext2_ino_t ino, ino2, dir;
    ext2_inode* inode;
    ext2_dir_entry* dirent;
    blk64_t blk, blk2;
    s64 blkcount;
    int group;
    u64 num;
    const char* str;
};
void clear_problem_context(problem_context* pctx);

// Kind 9 findings; 0, 983 (list full, limit reached) or 7 (a critical
// finding left unfixed).
KXRESULT ifErrorLog(int fixable, u32 code, u32 severity);
KXRESULT ifErrorLog1i(int fixable, u32 code, u32 severity, u32 arg1);
KXRESULT ifErrorLog2i(int fixable, u32 code, u32 severity, u32 arg1, u32 arg2);

// ---- progress ----
struct e2_progress_struct {
    PROGRESS* parent;
    PROGRESS* pass;
    u32 baseText;
    const u32* table;  // six cumulative percentages, passes 0 to 5
};
extern const u32 ext2_check_progress_table[6];
extern const u32 ext2_grow_progress_table[6];
extern const u32 ext2_shrink_progress_table[6];
inline constexpr u32 TEXT_CHECK_PASSES = 221;
inline constexpr u32 TEXT_RESIZE_PASSES = 226;
inline constexpr u32 TEXT_CREATING_STRUCTURES = 1017;

// 1 when the user asked to cancel.
int e2_update_progress(e2_progress_struct* ps, int pass, unsigned long current, unsigned long maximum);
// Closes a pass scope left open by a run that ended early.
void e2_end_progress(e2_progress_struct* ps);
// The resize's progress, one at a time like the volume.
extern e2_progress_struct ext2_resize_progress;

// ---- bad blocks ----
// Sectors at or above base become blocks of the file system; those outside
// it are dropped.
errcode_t kx_bsl_to_badblocks_list(BAD_SECT_LIST* list, badblocks_list* out, ext2_filsys fs, u32 base);
// Listed blocks first..last become sector ranges from base; *inout is made
// when empty.
errcode_t kx_badblocks_list_to_bsl(badblocks_list list, BAD_SECT_LIST** inout, u32 blockSize, u32 base,
                                   u32 first, u32 last);
u32 ext2_log2(u32 n);
