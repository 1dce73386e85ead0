// The steps of making a new ext2 file system after the library has laid
// out its superblock and groups.
#pragma once

#include "ext2_glue.h"

// 1100 when the primary superblock area holds a bad block.
errcode_t handle_bad_blocks(ext2_filsys fs, badblocks_list list);
errcode_t write_inode_tables(ext2_filsys fs, PROGRESS* scope);
errcode_t create_lost_and_found(ext2_filsys fs);
void reserve_inodes(ext2_filsys fs);
errcode_t create_bad_block_inode(ext2_filsys fs, badblocks_list list);
