// Block pointers of every inode turned to where their blocks went, inodes
// past the new inode count given new numbers, and the directory entries
// that name them changed to match.
#include <cstring>
#include <vector>

#include "resize.h"

namespace {

struct process_block_struct {
    ext2_resize_t rfs;
    ext2_ino_t ino;
    bool is_dir;
    bool changed;
    errcode_t error;
};

// Called for each block of an inode. BLOCK_CHANGED tells the iterator to store the new number back
// where the old one was read; an error is kept in pb->error, which the caller looks at before the
// iterator's own result.
int process_block(ext2_filsys fs, blk64_t* block, e2_blkcnt_t blockcnt, blk64_t, int, void* priv) {
    auto* pb = static_cast<process_block_struct*>(priv);
    int ret = 0;
    // A directory is walked even when no block moved, and then there is nothing to look up.
    if (!pb->rfs->bmap->list.empty()) {
        if (const u32 to = kx_extent_translate(pb->rfs->bmap, static_cast<u32>(*block))) {
            *block = to;
            pb->changed = true;
            ret |= BLOCK_CHANGED;
        }
    }
    // Negative counts stand for indirect blocks, which hold no entries. The block is listed after
    // its translation, so that inode_ref_fix later reads it at its new place.
    if (pb->is_dir && blockcnt >= 0) {
        pb->error = ext2fs_add_dir_block2(fs->dblist, pb->ino, *block, static_cast<int>(blockcnt));
        if (pb->error) ret |= BLOCK_ABORT;
    }
    return ret;
}

errcode_t progress_callback(ext2_filsys fs, ext2_inode_scan, dgrp_t group, void* priv) {
    auto* rfs = static_cast<ext2_resize_t>(priv);
    if (!rfs->progress) return 0;
    if (errcode_t r = io_channel_flush(fs->io)) return r;
    return rfs->progress(rfs, 3, group + 1, fs->group_desc_count);
}

// Holds what one scan needs. The destructor closes the scan and restores the old block count on
// every way out, also when an allocation throws.
struct scan_run {
    explicit scan_run(ext2_resize_t r) : rfs(r) {}
    scan_run(const scan_run&) = delete;
    scan_run& operator=(const scan_run&) = delete;

    ext2_resize_t rfs;
    ext2_inode_scan scan = nullptr;
    std::vector<char> block_buf;
    std::vector<char> inode_buf;
    ext2_ino_t next_free = 0;

    ~scan_run() {
        if (scan) ext2fs_close_inode_scan(scan);
        // The scan may have raised the old block count to reach new places.
        if (rfs->raised_from) ext2fs_blocks_count_set(rfs->old_fs->super, rfs->raised_from);
        rfs->raised_from = 0;
    }

    // Gives out free numbers in ascending order. next_free never goes back, so a search goes on
    // where the last one stopped and no number comes twice.
    errcode_t next_inode(ext2_ino_t* out) {
        ext2_filsys fs = rfs->new_fs;
        const ext2_ino_t count = fs->super->s_inodes_count;
        while (next_free <= count && ext2fs_test_inode_bitmap2(fs->inode_map, next_free)) ++next_free;
        if (next_free > count) return EXT2_ET_INODE_ALLOC_FAIL;
        *out = next_free++;
        return 0;
    }

    errcode_t run() {
        ext2_filsys old = rfs->old_fs, fs = rfs->new_fs;
        const int inodeSize = EXT2_INODE_SIZE(old->super);
        // The block iterator wants room for three blocks, one for each level of indirection.
        block_buf.assign(static_cast<std::size_t>(old->blocksize) * 3, 0);
        inode_buf.assign(static_cast<std::size_t>(inodeSize), 0);
        auto* inode = reinterpret_cast<ext2_inode*>(inode_buf.data());
        next_free = EXT2_FIRST_INODE(fs->super);
        if (ext2fs_blocks_count(fs->super) > ext2fs_blocks_count(old->super)) {
            rfs->raised_from = ext2fs_blocks_count(old->super);
            ext2fs_blocks_count_set(old->super, ext2fs_blocks_count(fs->super));
        }
        if (errcode_t r = ext2fs_open_inode_scan(old, 0, &scan)) return r;
        // The list is made on the old handle; process_block fills it and inode_ref_fix walks it
        // after the scan.
        if (errcode_t r = ext2fs_init_dblist(old, nullptr)) return r;
        ext2fs_set_inode_callback(scan, progress_callback, rfs);
        if (rfs->progress)
            if (errcode_t r = rfs->progress(rfs, 3, 0, old->group_desc_count)) return r;
        const bool moved = !rfs->bmap->list.empty();
        for (;;) {
            ext2_ino_t ino = 0;
            errcode_t r = ext2fs_get_next_inode_full(scan, &ino, inode, inodeSize);
            if (r == EXT2_ET_BAD_BLOCK_IN_INODE_TABLE) continue;
            if (r) return r;
            if (!ino) break;
            // An inode without links is not in use: it needs neither new pointers nor a new
            // number.
            if (!inode->i_links_count) continue;
            process_block_struct pb{rfs, ino, LINUX_S_ISDIR(inode->i_mode) != 0, false, 0};
            // Directories are walked even if no block moved, since their blocks must get into the
            // list. The test for valid blocks leaves out inodes such as short symbolic links,
            // whose pointer area holds text.
            if ((moved || pb.is_dir) && ext2fs_inode_has_valid_blocks2(old, inode)) {
                r = ext2fs_block_iterate3(old, ino, 0, block_buf.data(), process_block, &pb);
                if (pb.error) return pb.error;
                if (r) return r;
                if (pb.changed) rfs->touched_old = true;
            }
            if (ino <= fs->super->s_inodes_count) continue;
            ext2_ino_t to = 0;
            if ((r = next_inode(&to))) return r;
            ext2fs_mark_inode_bitmap2(fs->inode_map, to);
            // The iterator changed the inode on the disk, not this buffer. Without reading it
            // again, the copy under the new number would carry the old block pointers.
            if (pb.changed && (r = ext2fs_read_inode_full(old, ino, inode, inodeSize))) return r;
            // Written where the new number lies in the old layout: the
            // tables move with what they hold after this.
            if ((r = ext2fs_write_inode_full(old, to, inode, inodeSize))) return r;
            rfs->touched_old = true;
            // The directory now counts in the group of its new number. The group it came from lies
            // past the new inode count and is dropped, so nothing is taken off there.
            if (pb.is_dir) {
                const dgrp_t g = ext2fs_group_of_ino(fs, to);
                ext2fs_bg_used_dirs_count_set(fs, g, ext2fs_bg_used_dirs_count(fs, g) + 1);
            }
            // Both numbers rise during the scan, so neighbours share a run: 4097 to 12 and 4098 to
            // 13 become one entry of size 2.
            if ((r = kx_add_extent_entry(rfs->imap, ino, to))) return r;
        }
        return 0;
    }
};

struct ref_fix_struct {
    ext2_resize_t rfs;
    std::vector<char> buf;
    unsigned long done;
    unsigned long count;
    errcode_t error;
};

// Changes the inode numbers in one directory block and writes it back only if one of them changed.
// This covers "." and ".." too, as they are ordinary entries here.
int fix_dir_block(ext2_filsys fs, ext2_db_entry2* db, void* priv) {
    auto* rf = static_cast<ref_fix_struct*>(priv);
    ext2_resize_t rfs = rf->rfs;
    ext2_filsys nfs = rfs->new_fs;
    if ((rf->error = ext2fs_read_dir_block4(nfs, db->blk, rf->buf.data(), 0, db->ino))) return DIRENT_ABORT;
    bool changed = false;
    const unsigned bs = fs->blocksize;
    // Eight bytes are the fixed head of an entry; with fewer left in the block there is none to
    // read.
    for (unsigned offset = 0; offset + 8 <= bs;) {
        auto* d = reinterpret_cast<ext2_dir_entry*>(rf->buf.data() + offset);
        unsigned rec_len = 0;
        // A record the checker would call broken ends the walk of its block.
        if (ext2fs_get_rec_len(nfs, d, &rec_len) || rec_len < 8 || offset + rec_len > bs) break;
        // Inode 0 marks an unused entry, which is stepped over by its length.
        if (d->inode) {
            // A result of 0 means that the inode kept its number.
            if (const u32 to = kx_extent_translate(rfs->imap, d->inode)) {
                d->inode = to;
                changed = true;
            }
        }
        offset += rec_len;
    }
    if (changed && (rf->error = ext2fs_write_dir_block4(nfs, db->blk, rf->buf.data(), 0, db->ino))) return DIRENT_ABORT;
    if ((rf->error = io_channel_flush(nfs->io))) return DIRENT_ABORT;
    if (rfs->progress && (rf->error = rfs->progress(rfs, 4, ++rf->done, rf->count))) return DIRENT_ABORT;
    return 0;
}

}  // namespace

errcode_t inode_scan_and_fix(ext2_resize_t rfs) {
    ext2_filsys old = rfs->old_fs, fs = rfs->new_fs;
    if (errcode_t r = kx_create_extent_table(&rfs->imap, 0)) return r;
    const bool moved = rfs->bmap && !rfs->bmap->list.empty();
    // With no block moved and no group dropped, every pointer and inode number still holds. The
    // table of renumbered inodes stays empty, and inode_ref_fix then returns at once.
    if (!moved && fs->group_desc_count >= old->group_desc_count) {
        kx_free_extent_table(rfs->bmap);
        rfs->bmap = nullptr;
        return 0;
    }
    // A shrink can drop groups without moving a block; the scan reads the table's list without a
    // null test, so it gets an empty one.
    if (!rfs->bmap)
        if (errcode_t r = kx_create_extent_table(&rfs->bmap, 0)) return r;
    errcode_t r = 0;
    try {
        // The run ends with this block, so the old block count is back before fix_bad_block_inode
        // compares it with the new one.
        scan_run run(rfs);
        r = run.run();
    } catch (const std::bad_alloc&) {
        r = EXT2_ET_NO_MEMORY;
    }
    // No later step turns block pointers; the null keeps FreeContext from freeing the table twice.
    kx_free_extent_table(rfs->bmap);
    rfs->bmap = nullptr;
    return r;
}

// Needs the directory list and the renumbering table from inode_scan_and_fix. With no inode
// renumbered, no directory block is read.
errcode_t inode_ref_fix(ext2_resize_t rfs) {
    if (!rfs->imap || rfs->imap->list.empty()) return 0;
    ext2_filsys old = rfs->old_fs;
    if (!old->dblist) return 0;
    ref_fix_struct rf{rfs, {}, 0, 0, 0};
    try {
        rf.buf.assign(old->blocksize, 0);
    } catch (const std::bad_alloc&) {
        return EXT2_ET_NO_MEMORY;
    }
    rf.count = ext2fs_dblist_count2(old->dblist);
    if (rfs->progress)
        if (errcode_t r = rfs->progress(rfs, 4, 0, rf.count)) return r;
    errcode_t r = ext2fs_dblist_iterate2(old->dblist, fix_dir_block, &rf);
    kx_free_extent_table(rfs->imap);
    rfs->imap = nullptr;
    return rf.error ? rf.error : r;
}
