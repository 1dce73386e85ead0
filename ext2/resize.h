// The ext2 resize: a new description of the file system at the new size,
// the blocks and inodes that must leave the part that goes or the room new
// metadata needs, moved and renumbered through tables of old to new.
#pragma once

#include <vector>

#include "core/kxhandle.h"
#include "core/recrecord.h"
#include "ext2_glue.h"

// Runs of moved blocks or renumbered inodes: (old, new, size).
struct kx_extent_entry {
    u32 old_loc;
    u32 new_loc;
    u32 size;
};
struct kx_extent_table {
    std::vector<kx_extent_entry> list;
    u32 cursor = 0;
    bool sorted = true;
};
errcode_t kx_create_extent_table(kx_extent_table** out, u32 sizeHint);
void kx_free_extent_table(kx_extent_table* table);
errcode_t kx_add_extent_entry(kx_extent_table* table, u32 oldLoc, u32 newLoc);
// 0 when old was not moved.
u32 kx_extent_translate(kx_extent_table* table, u32 oldLoc);
// Without outputs the cursor goes back to the start; after the last entry
// every output is 0.
void kx_iterate_extent(kx_extent_table* table, u32* oldLoc, u32* newLoc, u32* size);

// The resize worked out with its writes captured: copies into blocks the
// old file system leaves free go straight to the disk (nothing of the old
// volume names them), and the blocks free both before and after are listed
// as room for the journal of the rest.
struct kx_resize_switch {
    SECTOR_CAPTURE* capture = nullptr;
    u32 handle = 0;
    std::vector<RECREC_EXTENT> room;  // partition-relative sectors
};

struct ext2_resize_struct;
using ext2_resize_t = ext2_resize_struct*;
using resize_progress_t = errcode_t (*)(ext2_resize_t rfs, int pass, unsigned long current, unsigned long maximum);

struct ext2_resize_struct {
    ext2_filsys old_fs = nullptr;
    ext2_filsys new_fs = nullptr;
    ext2fs_block_bitmap reserve_blocks = nullptr;
    ext2fs_block_bitmap move_blocks = nullptr;
    kx_extent_table* bmap = nullptr;
    kx_extent_table* imap = nullptr;
    blk64_t needed_blocks = 0;
    int flags = 0;
    std::vector<char> itable_buf;
    blk64_t new_blk = 0;
    int alloc_state = 0;
    resize_progress_t progress = nullptr;
    void* prog_data = nullptr;
    // Inode 1's blocks, which never move, and its list as it is to be.
    ext2fs_block_bitmap bad_inode_blocks = nullptr;
    badblocks_list bad_blocks = nullptr;
    // Something of the old file system was changed on disk.
    bool touched_old = false;
    blk64_t raised_from = 0;  // the old block count while the scan raises it
    kx_resize_switch* sw = nullptr;
};

inline constexpr int ALLOC_AVOID_OLD = 1;
inline constexpr int ALLOC_ANY = 2;

// On success the old handle is freed and the new one closed (written); on
// failure the old one is left to the caller.
errcode_t resize_fs(ext2_filsys fs, blk64_t newSize, int flags, resize_progress_t progress,
                    kx_resize_switch* sw = nullptr);
// Writes count blocks from block: past the capture when every one of them
// is free in the old file system and none was captured before.
errcode_t resize_write_new_blocks(ext2_resize_t rfs, blk64_t block, int count, const void* buffer);
// The room of sw from the old and new bitmaps, before the new one is closed.
errcode_t resize_list_room(ext2_resize_t rfs);
// The captured writes of a resize that went through, journalled and written
// in place, and the entry given `sectors`.
KXRESULT ext2CommitResize(partition_info_tag* pi, const kx_resize_switch& sw, u32 sectors);

errcode_t adjust_superblock(ext2_resize_t rfs, blk64_t newSize);
errcode_t blocks_to_move(ext2_resize_t rfs);
errcode_t block_mover(ext2_resize_t rfs);
errcode_t inode_scan_and_fix(ext2_resize_t rfs);
errcode_t inode_ref_fix(ext2_resize_t rfs);
errcode_t move_itables(ext2_resize_t rfs);
// Free blocks and inodes per group and in all from the bitmaps.
errcode_t resize_calculate_summary_stats(ext2_filsys fs);
// Inode 1 written again with the bad blocks that lie in the new size.
errcode_t fix_bad_block_inode(ext2_resize_t rfs);

errcode_t resize2fs_update_progress(ext2_resize_t rfs, int pass, unsigned long current, unsigned long maximum);
