// Which blocks must move, where they go, and the copying.
#include <algorithm>

#include "resize.h"

namespace {

// A null map counts as one with no block marked.
bool Test(ext2fs_block_bitmap map, blk64_t b) { return map && ext2fs_test_block_bitmap2(map, b); }

// Block numbers run up to this count less one, so it serves as an exclusive end in the loops
// below.
blk64_t Blocks(ext2_filsys fs) { return ext2fs_blocks_count(fs->super); }

// Superblocks, descriptors, bitmaps and inode tables of the old layout.
errcode_t MarkOldMetadata(ext2_resize_t rfs, ext2fs_block_bitmap meta) {
    ext2_filsys old = rfs->old_fs;
    const blk64_t end = Blocks(old);
    auto mark = [&](blk64_t first, blk64_t count) {
        // The check against the end cuts off what a short last group does not have.
        for (blk64_t b = first; b < first + count && b < end; ++b) ext2fs_mark_block_bitmap2(meta, b);
    };
    for (dgrp_t g = 0; g < old->group_desc_count; ++g) {
        // Only groups with a superblock copy hold descriptors. With a group starting at 8193 and
        // one descriptor block, 8193 and 8194 are marked.
        if (ext2fs_bg_has_super(old, g)) mark(ext2fs_group_first_block2(old, g), 1 + old->desc_blocks);
        mark(ext2fs_block_bitmap_loc(old, g), 1);
        mark(ext2fs_inode_bitmap_loc(old, g), 1);
        mark(ext2fs_inode_table_loc(old, g), old->inode_blocks_per_group);
    }
    return 0;
}

// Called for each block of inode 1, indirect blocks included, since the walk is not limited to
// data. Returning 0 lets the walk go on and changes nothing.
int MarkBadInodeBlock(ext2_filsys fs, blk64_t* block, e2_blkcnt_t, blk64_t, int, void* priv) {
    auto* map = static_cast<ext2fs_block_bitmap>(priv);
    // A block number outside the file system must not reach the bitmap.
    if (*block >= fs->super->s_first_data_block && *block < ext2fs_blocks_count(fs->super))
        ext2fs_mark_block_bitmap2(map, *block);
    return 0;
}

// Inode 1's bad blocks and indirect blocks stay where they are: a bad
// block cannot be copied, and its list is written again at the end.
errcode_t CollectBadInode(ext2_resize_t rfs) {
    ext2_filsys old = rfs->old_fs;
    // The list stays in rfs after this step, because inode 1 is written again from it later.
    if (errcode_t r = ext2fs_read_bb_inode(old, &rfs->bad_blocks)) return r;
    if (errcode_t r = ext2fs_allocate_block_bitmap(old, "bad-block inode blocks", &rfs->bad_inode_blocks)) return r;
    // Inode 1 has no mode: the library's test of valid blocks says none.
    return ext2fs_block_iterate3(old, EXT2_BAD_INO, BLOCK_FLAG_READ_ONLY, nullptr, MarkBadInodeBlock,
                                 rfs->bad_inode_blocks);
}

// Marks b for block_mover if it holds data in the old file system. Free blocks need no copy, and
// old metadata and the blocks of inode 1 are not moved as data. The meta and bad-inode maps must
// be filled before the first call.
void MarkToMove(ext2_resize_t rfs, ext2fs_block_bitmap meta, blk64_t b) {
    if (b >= Blocks(rfs->old_fs) || !Test(rfs->old_fs->block_map, b) || Test(meta, b) || Test(rfs->bad_inode_blocks, b))
        return;
    // The same block can be asked for more than once, so needed_blocks grows only on the first
    // mark.
    if (!Test(rfs->move_blocks, b)) {
        ext2fs_mark_block_bitmap2(rfs->move_blocks, b);
        ++rfs->needed_blocks;
    }
}

// The first run of the group the reserved map leaves free, within the new
// size; data of the old layout found there moves out of the way.
errcode_t FindRun(ext2_resize_t rfs, dgrp_t g, blk64_t count, blk64_t* out) {
    ext2_filsys fs = rfs->new_fs;
    const blk64_t first = ext2fs_group_first_block2(fs, g), last = ext2fs_group_last_block2(fs, g);
    // The whole run has to fit up to the group's last block; a group with too few blocks left
    // gives the allocation error.
    for (blk64_t b = first; b + count - 1 <= last;) {
        blk64_t k = 0;
        while (k < count && !Test(rfs->reserve_blocks, b + k) && !Test(rfs->bad_inode_blocks, b + k)) ++k;
        if (k == count) {
            *out = b;
            return 0;
        }
        // No run can begin at or before the block that stopped the search. With count 4, b 100 and
        // block 102 taken, k is 2 and the search goes on at 103.
        b += k + 1;
    }
    return EXT2_ET_BLOCK_ALLOC_FAIL;
}

// Gives a run to new metadata: used in the new file system, closed to FindRun and GetNewBlock, and
// cleared of any old data lying in it.
void Claim(ext2_resize_t rfs, ext2fs_block_bitmap meta, blk64_t first, blk64_t count) {
    for (blk64_t b = first; b < first + count; ++b) {
        ext2fs_mark_block_bitmap2(rfs->new_fs->block_map, b);
        ext2fs_mark_block_bitmap2(rfs->reserve_blocks, b);
        MarkToMove(rfs, meta, b);
    }
}

// A group whose new descriptor blocks took the place of a bitmap or of its
// inode table gets them anew.
errcode_t PlaceAgain(ext2_resize_t rfs, ext2fs_block_bitmap meta, dgrp_t g, blk64_t oldTable) {
    ext2_filsys fs = rfs->new_fs;
    const blk64_t start = ext2fs_group_first_block2(fs, g);
    const blk64_t itb = fs->inode_blocks_per_group;
    // Inclusive at the end: the superblock copy and all the descriptor blocks of the new size,
    // desc_blocks + 1 blocks in all.
    for (blk64_t b = start; b <= start + fs->desc_blocks; ++b) ext2fs_mark_block_bitmap2(rfs->reserve_blocks, b);
    // Location 0 means the item lost its place, so there is nothing to keep. What still has a
    // place must be reserved before the first FindRun, which looks at the reserved map and not at
    // the block map.
    auto keep = [&](blk64_t loc, blk64_t n) {
        for (blk64_t b = loc; loc && b < loc + n; ++b) ext2fs_mark_block_bitmap2(rfs->reserve_blocks, b);
    };
    keep(ext2fs_block_bitmap_loc(fs, g), 1);
    keep(ext2fs_inode_bitmap_loc(fs, g), 1);
    keep(ext2fs_inode_table_loc(fs, g), itb);
    blk64_t at = 0;
    if (!ext2fs_block_bitmap_loc(fs, g)) {
        if (errcode_t r = FindRun(rfs, g, 1, &at)) return r;
        ext2fs_block_bitmap_loc_set(fs, g, at);
        // Claiming at once keeps the next search in this group from finding the same block.
        Claim(rfs, meta, at, 1);
    }
    if (!ext2fs_inode_bitmap_loc(fs, g)) {
        if (errcode_t r = FindRun(rfs, g, 1, &at)) return r;
        ext2fs_inode_bitmap_loc_set(fs, g, at);
        Claim(rfs, meta, at, 1);
    }
    if (!ext2fs_inode_table_loc(fs, g)) {
        if (errcode_t r = FindRun(rfs, g, itb, &at)) return r;
        ext2fs_inode_table_loc_set(fs, g, at);
        // The old table stays where it is until the tables move; its blocks
        // outside the new metadata are free once it has gone.
        for (blk64_t b = oldTable; b < oldTable + itb; ++b) {
            // Blocks of the old table that the descriptors now occupy stay marked. With start
            // 8193, four descriptor blocks and a table from 8197, block 8197 stays in use and 8198
            // onwards is unmarked.
            if (b > start + fs->desc_blocks) ext2fs_unmark_block_bitmap2(fs->block_map, b);
            ext2fs_mark_block_bitmap2(rfs->reserve_blocks, b);
        }
        // This must follow the loop: the new run may overlap the old table, and the loop would
        // otherwise unmark blocks the new table uses.
        Claim(rfs, meta, at, itb);
    }
    return 0;
}

// Makes room for a longer descriptor table in each group with a superblock copy. The blocks behind
// the old descriptors are taken one by one; data there is marked to move, and a bitmap or inode
// table hit loses its location, which PlaceAgain then sets anew.
errcode_t GrowDescriptors(ext2_resize_t rfs, ext2fs_block_bitmap meta) {
    ext2_filsys fs = rfs->new_fs, old = rfs->old_fs;
    const dgrp_t groups = std::min(fs->group_desc_count, old->group_desc_count);
    const blk64_t itb = fs->inode_blocks_per_group;
    for (dgrp_t g = 0; g < groups; ++g) {
        if (!ext2fs_bg_has_super(fs, g)) continue;
        const blk64_t start = ext2fs_group_first_block2(fs, g);
        // Saved now, because the location is set to 0 if a descriptor block falls into the table.
        const blk64_t oldTable = ext2fs_inode_table_loc(fs, g);
        bool again = false;
        // Only the added descriptor blocks: from one to three with start 8193, that is 8195 and
        // 8196.
        for (blk64_t b = start + 1 + old->desc_blocks; b <= start + fs->desc_blocks && b < Blocks(fs); ++b) {
            ext2fs_mark_block_bitmap2(rfs->reserve_blocks, b);
            ext2fs_mark_block_bitmap2(fs->block_map, b);
            // Read again each time round, as it may just have become 0. Further blocks of that old
            // table then go to MarkToMove, which ignores them as old metadata.
            const blk64_t table = ext2fs_inode_table_loc(fs, g);
            if (b == ext2fs_block_bitmap_loc(fs, g)) {
                ext2fs_block_bitmap_loc_set(fs, g, 0);
                again = true;
            } else if (b == ext2fs_inode_bitmap_loc(fs, g)) {
                ext2fs_inode_bitmap_loc_set(fs, g, 0);
                again = true;
            } else if (table && b >= table && b < table + itb) {
                ext2fs_inode_table_loc_set(fs, g, 0);
                again = true;
            } else {
                MarkToMove(rfs, meta, b);
            }
        }
        // Done after the whole loop, so that every new descriptor block of the group is reserved
        // before a place is looked for.
        if (again)
            if (errcode_t r = PlaceAgain(rfs, meta, g, oldTable)) return r;
    }
    return 0;
}

// The next block a moved block can take.
errcode_t GetNewBlock(ext2_resize_t rfs, blk64_t* out) {
    ext2_filsys fs = rfs->new_fs, old = rfs->old_fs;
    const blk64_t end = Blocks(fs), oldEnd = Blocks(old);
    for (;;) {
        // The cursor lives in rfs and is not moved past the block returned. The caller must mark
        // that block in the new block map, or the next call returns it again.
        const blk64_t b = rfs->new_blk;
        // The first pass avoids blocks in use in the old file system. At its end the search starts
        // once more from the first data block without that limit, and only the end of the second
        // pass means there is no room.
        if (b >= end) {
            if (rfs->alloc_state == ALLOC_ANY) return EXT2_ET_BLOCK_ALLOC_FAIL;
            rfs->alloc_state = ALLOC_ANY;
            rfs->new_blk = fs->super->s_first_data_block;
            continue;
        }
        // Blocks used in the new file system or reserved are refused in both passes. The old map
        // is asked only below the old end, since a grown file system has blocks it does not cover.
        if (Test(fs->block_map, b) || Test(rfs->reserve_blocks, b) ||
            (rfs->alloc_state == ALLOC_AVOID_OLD && b < oldEnd && Test(old->block_map, b))) {
            ++rfs->new_blk;
            continue;
        }
        *out = b;
        return 0;
    }
}

}  // namespace

// Fills reserve_blocks, which no moved block may take, and move_blocks, which block_mover empties,
// and adjusts the new block map to the changed descriptor size. It needs new_fs already set up at
// the new size.
errcode_t blocks_to_move(ext2_resize_t rfs) {
    ext2_filsys fs = rfs->new_fs, old = rfs->old_fs;
    // Both maps must cover the larger size, because when shrinking they mark blocks past the new
    // end.
    ext2_filsys larger = Blocks(old) > Blocks(fs) ? old : fs;
    if (errcode_t r = ext2fs_allocate_block_bitmap(larger, "reserved blocks", &rfs->reserve_blocks)) return r;
    if (errcode_t r = ext2fs_allocate_block_bitmap(larger, "blocks to be moved", &rfs->move_blocks)) return r;
    ext2fs_block_bitmap meta = nullptr;
    if (errcode_t r = ext2fs_allocate_block_bitmap(old, "meta-data blocks", &meta)) return r;
    errcode_t r = MarkOldMetadata(rfs, meta);
    if (!r) r = CollectBadInode(rfs);
    if (!r) {
        // Runs only when shrinking. From 32000 to 24000 blocks, 24000 to 31999 are reserved, and
        // those holding data are marked to move.
        for (blk64_t b = Blocks(fs); b < Blocks(old); ++b) {
            ext2fs_mark_block_bitmap2(rfs->reserve_blocks, b);
            MarkToMove(rfs, meta, b);
        }
        // Fewer descriptor blocks leave a gap behind them in each group with a superblock copy.
        // From three to one with start 8193, blocks 8195 and 8196 become free.
        if (fs->desc_blocks < old->desc_blocks) {
            for (dgrp_t g = 0; g < fs->group_desc_count; ++g) {
                if (!ext2fs_bg_has_super(fs, g)) continue;
                const blk64_t start = ext2fs_group_first_block2(fs, g);
                for (blk64_t b = start + 1 + fs->desc_blocks; b <= start + old->desc_blocks && b < Blocks(fs); ++b)
                    ext2fs_unmark_block_bitmap2(fs->block_map, b);
            }
        } else if (fs->desc_blocks > old->desc_blocks) {
            r = GrowDescriptors(rfs, meta);
        }
    }
    ext2fs_free_block_bitmap(meta);
    return r;
}

// Chooses a new place for every marked block first and copies only afterwards, so a lack of room
// is found before the first copy is written. The table of old to new stays in rfs->bmap, for
// references to be translated through it.
errcode_t block_mover(ext2_resize_t rfs) {
    ext2_filsys fs = rfs->new_fs, old = rfs->old_fs;
    const std::size_t chunk = static_cast<std::size_t>(fs->inode_blocks_per_group);
    try {
        // The buffer is shared through rfs and grows only if it is too small for one group's inode
        // table, which is also the largest single copy.
        if (rfs->itable_buf.size() < chunk * fs->blocksize) rfs->itable_buf.assign(chunk * fs->blocksize, 0);
    } catch (const std::bad_alloc&) {
        return EXT2_ET_NO_MEMORY;
    }
    if (errcode_t r = kx_create_extent_table(&rfs->bmap, 0)) return r;
    rfs->new_blk = fs->super->s_first_data_block;
    rfs->alloc_state = ALLOC_AVOID_OLD;
    blk64_t toMove = 0;
    for (blk64_t b = old->super->s_first_data_block; b < Blocks(old); ++b) {
        if (!Test(old->block_map, b) || !Test(rfs->move_blocks, b)) continue;
        blk64_t to = 0;
        if (errcode_t r = GetNewBlock(rfs, &to)) return r;
        // Marked at once, so that the next search passes over it.
        ext2fs_mark_block_bitmap2(fs->block_map, to);
        if (errcode_t r = kx_add_extent_entry(rfs->bmap, static_cast<u32>(b), static_cast<u32>(to))) return r;
        ++toMove;
    }
    // The empty table is kept: looking up any block in it gives 0, not moved.
    if (toMove == 0) return 0;
    if (rfs->progress)
        if (errcode_t r = rfs->progress(rfs, 2, 0, toMove)) return r;
    blk64_t moved = 0;
    // Without outputs this call only puts the cursor back to the first entry.
    kx_iterate_extent(rfs->bmap, nullptr, nullptr, nullptr);
    for (;;) {
        u32 from = 0, to = 0, size = 0;
        kx_iterate_extent(rfs->bmap, &from, &to, &size);
        if (!size) break;
        while (size > 0) {
            // A run longer than the buffer is copied in pieces: 500 blocks with a chunk of 214 go
            // as 214, 214 and 72.
            const u32 n = static_cast<u32>(std::min<std::size_t>(size, chunk ? chunk : 1));
            if (errcode_t r = io_channel_read_blk64(fs->io, from, static_cast<int>(n), rfs->itable_buf.data())) return r;
            if (errcode_t r = resize_write_new_blocks(rfs, to, static_cast<int>(n), rfs->itable_buf.data())) return r;
            from += n;
            to += n;
            size -= n;
            moved += n;
            // Flushed before progress is reported, so the count passed on covers only writes
            // already handed down; an error from the callback ends the move here.
            if (errcode_t r = io_channel_flush(fs->io)) return r;
            if (rfs->progress)
                if (errcode_t r = rfs->progress(rfs, 2, moved, toMove)) return r;
        }
        if (errcode_t r = io_channel_flush(fs->io)) return r;
    }
    return 0;
}
