// Pass 1: every inode read once; which are in use, what they are, which
// blocks they claim, and whether sizes and counts agree with those blocks.
#include <algorithm>
#include <vector>

#include "e2fsck_pass1.h"

namespace {

// Holds a copy of the inode, because the scan loop reads each following inode into the same
// buffer.
struct queued_inode {
    ext2_ino_t ino;
    ext2_inode inode;
};

// Passed to scan_callback as its private pointer. The block buffer is borrowed from the context
// and is not freed here.
struct scan_state {
    e2fsck_t ctx;
    char* block_buf;
    std::vector<queued_inode> queue;
};

// Inodes with indirect blocks are taken in the order of their first
// indirect block, so those blocks are read in disk order.
void process_inodes(scan_state* st) {
    e2fsck_t ctx = st->ctx;
    // An inode whose single indirect slot is empty but whose double or triple slot is set has key
    // 0 and goes first.
    std::sort(st->queue.begin(), st->queue.end(), [](const queued_inode& a, const queued_inode& b) {
        return a.inode.i_block[EXT2_IND_BLOCK] < b.inode.i_block[EXT2_IND_BLOCK];
    });
    problem_context pctx;
    for (queued_inode& q : st->queue) {
        if (e2fsck_stopped(ctx)) break;
        clear_problem_context(&pctx);
        pctx.ino = q.ino;
        pctx.inode = &q.inode;
        ctx->stashed_ino = q.ino;
        ctx->stashed_inode = &q.inode;
        check_blocks(ctx, &pctx, st->block_buf);
    }
    st->queue.clear();
}

// The library calls this as the scan finishes a group, so queued inodes are walked before the scan
// moves far away on the disk. A nonzero return comes back to the scan loop as the error of
// ext2fs_get_next_inode. Progress counts finished groups, hence group + 1.
errcode_t scan_callback(ext2_filsys fs, ext2_inode_scan, dgrp_t group, void* priv) {
    auto* st = static_cast<scan_state*>(priv);
    process_inodes(st);
    e2fsck_t ctx = st->ctx;
    if (ctx->progress && ctx->progress(ctx, 1, group + 1, fs->group_desc_count)) return EXT2_ET_CANCEL_REQUESTED;
    return e2fsck_stopped(ctx) ? EXT2_ET_CANCEL_REQUESTED : 0;
}

// Applies to device inodes with the immutable flag: slots 4 and up must then be empty, while the
// first four are not looked at. On false, check_inode falls through its chain of types and marks
// the inode bad, which brings it to process_bad_inode in pass 2.
bool check_device_inode(const ext2_inode* inode) {
    if (!(inode->i_flags & EXT2_IMMUTABLE_FL)) return true;
    for (int i = 4; i < EXT2_N_BLOCKS; ++i)
        if (inode->i_block[i]) return false;
    return true;
}

// Fields an ext2 of this kind leaves zero; pass 2 looks at what is not.
bool has_strange_fields(ext2_filsys fs, const ext2_inode* inode) {
    // The first three creator systems kept a fragment number and size there.
    constexpr u32 CREATORS_WITH_FRAGMENTS = 3;
    // Both stay zero for other creator systems, so those bytes cannot make the inode look strange
    // there.
    u8 frag = 0, fsize = 0;
    if (fs->super->s_creator_os < CREATORS_WITH_FRAGMENTS) {
        frag = inode->osd2.hurd2.h_i_frag;
        fsize = inode->osd2.hurd2.h_i_fsize;
    }
    return inode->i_faddr || frag || fsize || inode->i_file_acl ||
           (LINUX_S_ISDIR(inode->i_mode) && inode->i_size_high);
}

// Must succeed before anything is marked. A map that cannot be made is reported with its error
// code and ends the run through E2F_FLAG_ABORT; maps made before it stay in the context until
// e2fsck_reset_context frees them.
bool allocate_maps(e2fsck_t ctx) {
    problem_context pctx;
    clear_problem_context(&pctx);
    auto failed = [&](u32 problem) {
        fix_problem(ctx, problem, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return false;
    };
    if ((pctx.errcode = e2fsck_allocate_inode_bitmap(ctx, "in-use inode map", &ctx->inode_used_map)) ||
        (pctx.errcode = e2fsck_allocate_inode_bitmap(ctx, "directory inode map", &ctx->inode_dir_map)))
        return failed(0x100024);
    if ((pctx.errcode = e2fsck_allocate_block_bitmap(ctx, "in-use block map", &ctx->block_found_map)) ||
        (pctx.errcode = e2fsck_allocate_block_bitmap(ctx, "illegal block map", &ctx->block_illegal_map)))
        return failed(0x100025);
    if ((pctx.errcode = ext2fs_create_icount2(ctx->fs, 0, 0, nullptr, &ctx->inode_link_info))) return failed(0x100026);
    if ((pctx.errcode = ext2fs_init_dblist(ctx->fs, nullptr))) return failed(0x100027);
    const dgrp_t groups = ctx->fs->group_desc_count;
    // These three arrays hold one byte for each group, indexed by group number; MarkTable sets a
    // byte to 1 when that group's table lies on blocks already taken.
    ctx->invalid_inode_bitmap_flag = static_cast<char*>(e2fsck_allocate_memory(ctx, groups, "invalid_inode_bitmap"));
    ctx->invalid_block_bitmap_flag = static_cast<char*>(e2fsck_allocate_memory(ctx, groups, "invalid_block_bitmap"));
    ctx->invalid_inode_table_flag = static_cast<char*>(e2fsck_allocate_memory(ctx, groups, "invalid_inode_table"));
    // The block iterator needs one block of buffer for each level of indirection, three in all;
    // with 4096-byte blocks that is 12288 bytes.
    ctx->block_buf = static_cast<char*>(e2fsck_allocate_memory(ctx, ctx->fs->blocksize * 3, "block interate buffer"));
    return !e2fsck_stopped(ctx);
}

// The root, the reserved inodes and the rest: what each must look like
// before its blocks are walked. False when the inode needs no walk.
bool check_inode(e2fsck_t ctx, problem_context* pctx, scan_state* st) {
    ext2_filsys fs = ctx->fs;
    const ext2_ino_t ino = pctx->ino;
    ext2_inode* inode = pctx->inode;
    // The slots of this inode list bad blocks instead of file contents, so it has its own walk and
    // skips the size and type checks.
    if (ino == EXT2_BAD_INO) {
        ext2fs_mark_inode_bitmap2(ctx->inode_used_map, ino);
        check_bad_block_inode(ctx, pctx, st->block_buf);
        return false;
    }
    if (ino == EXT2_ROOT_INO) {
        if (!LINUX_S_ISDIR(inode->i_mode)) {
            if (fix_problem(ctx, 0x010001, pctx)) {
                inode->i_dtime = e2fsck_now();
                inode->i_links_count = 0;
                // The scan loop stored the old link count before calling here. With the links now
                // zero, the inode also fails the link test further down and is left unmarked in
                // the in-use map.
                ext2fs_icount_store(ctx->inode_link_info, ino, 0);
                e2fsck_write_inode(ctx, ino, inode, "pass1");
            }
            if (e2fsck_stopped(ctx)) return false;
        }
        if (inode->i_dtime && inode->i_links_count) {
            if (fix_problem(ctx, 0x010002, pctx)) {
                inode->i_dtime = 0;
                e2fsck_write_inode(ctx, ino, inode, "pass1");
            }
            if (e2fsck_stopped(ctx)) return false;
        }
    } else if (ino < EXT2_FIRST_INODE(fs->super)) {
        // Reserved inodes count as in use whatever they hold. The boot loader inode may have any
        // mode but a directory's; the others are expected to have mode 0. Their blocks are walked
        // at once, and returning false keeps them out of the type counts and the queue.
        ext2fs_mark_inode_bitmap2(ctx->inode_used_map, ino);
        const bool bad = ino == EXT2_BOOT_LOADER_INO ? LINUX_S_ISDIR(inode->i_mode) : inode->i_mode != 0;
        if (bad && fix_problem(ctx, 0x010003, pctx)) {
            inode->i_mode = 0;
            e2fsck_write_inode(ctx, ino, inode, "pass1");
        }
        if (e2fsck_stopped(ctx)) return false;
        check_blocks(ctx, pctx, st->block_buf);
        return false;
    }
    // No links means the inode is free. A free inode with a mode but no deletion time is reported,
    // one that was never used (mode 0) is passed over, and neither gets a bit in the in-use map.
    if (!inode->i_links_count) {
        if (!inode->i_dtime && inode->i_mode && fix_problem(ctx, 0x010004, pctx)) {
            inode->i_dtime = e2fsck_now();
            e2fsck_write_inode(ctx, ino, inode, "pass1");
        }
        return false;
    }
    // Links and a deletion time contradict each other; the links win and the time is cleared. If
    // the repair is declined, the inode still counts as in use.
    if (inode->i_dtime) {
        if (fix_problem(ctx, 0x010005, pctx)) {
            inode->i_dtime = 0;
            e2fsck_write_inode(ctx, ino, inode, "pass1");
        }
        if (e2fsck_stopped(ctx)) return false;
    }
    ext2fs_mark_inode_bitmap2(ctx->inode_used_map, ino);
    // Nothing is repaired here: the mark makes pass 2 look at the inode when it meets an entry
    // naming it.
    if (has_strange_fields(fs, inode)) mark_inode_bad(ctx, ino);

    const u16 mode = inode->i_mode;
    if (LINUX_S_ISDIR(mode)) {
        ext2fs_mark_inode_bitmap2(ctx->inode_dir_map, ino);
        // Parent 0 stands for not yet known; pass 2 fills it in from the entry that names this
        // directory.
        e2fsck_add_dir_info(ctx, ino, 0);
        ++ctx->fs_directory_count;
    } else if (LINUX_S_ISREG(mode)) {
        ++ctx->fs_regular_count;
    } else if (LINUX_S_ISCHR(mode) && check_device_inode(inode)) {
        ++ctx->fs_chardev_count;
    } else if (LINUX_S_ISBLK(mode) && check_device_inode(inode)) {
        ++ctx->fs_blockdev_count;
    } else if (LINUX_S_ISLNK(mode)) {
        ++ctx->fs_symlinks_count;
        // A symlink without blocks keeps its target text inside i_block, so a walk would take the
        // text for block numbers.
        if (!inode->i_blocks) {
            ++ctx->fs_fast_symlinks_count;
            return false;
        }
    } else if (LINUX_S_ISFIFO(mode)) {
        ++ctx->fs_fifo_count;
    } else if (LINUX_S_ISSOCK(mode)) {
        ++ctx->fs_sockets_count;
    } else {
        mark_inode_bad(ctx, ino);
    }
    return !e2fsck_stopped(ctx);
}

// Relies on large_files, which check_blocks counts, so it must run after the last queued inode has
// been walked. A missing feature flag is set after asking; a needless one is cleared without
// asking, but only when the file system is open for writing.
void large_file_feature(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    const bool has = ext2fs_has_feature_large_file(fs->super);
    if (ctx->large_files && !has) {
        if (fix_problem(ctx, 0x01002E, &pctx)) {
            ext2fs_set_feature_large_file(fs->super);
            ext2fs_mark_super_dirty(fs);
        }
    } else if (!ctx->large_files && has && (fs->flags & EXT2_FLAG_RW)) {
        ext2fs_clear_feature_large_file(fs->super);
        ext2fs_mark_super_dirty(fs);
    }
}

}  // namespace

void e2fsck_pass1(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    if (!(ctx->options & E2F_OPT_QUIET)) fix_problem(ctx, 0x010000, &pctx);
    if (!allocate_maps(ctx)) return;
    // Metadata is marked before any inode is read, so an inode that claims one of these blocks
    // shows up as a second claim in block_dup_map.
    mark_table_blocks(ctx);
    if (e2fsck_stopped(ctx)) return;

    ext2_inode_scan scan = nullptr;
    pctx.errcode = ext2fs_open_inode_scan(fs, ctx->inode_buffer_blocks, &scan);
    if (pctx.errcode) {
        fix_problem(ctx, 0x100028, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    // Lets the scan step over groups whose descriptor gives no inode table instead of failing on
    // them.
    ext2fs_inode_scan_flags(scan, EXT2_SF_SKIP_MISSING_ITABLE, 0);
    scan_state st{ctx, ctx->block_buf, {}};
    st.queue.reserve(static_cast<std::size_t>(ctx->process_inode_size));
    // The scan keeps the address of st, so st has to outlive it; ext2fs_close_inode_scan below
    // ends that need.
    ext2fs_set_inode_callback(scan, scan_callback, &st);

    ext2_inode inode{};
    ext2_ino_t ino = 0;
    ctx->stashed_inode = &inode;
    for (;;) {
        pctx.errcode = ext2fs_get_next_inode(scan, &ino, &inode);
        if (e2fsck_stopped(ctx)) break;
        if (pctx.errcode == EXT2_ET_BAD_BLOCK_IN_INODE_TABLE) {
            if (!ctx->inode_bb_map &&
                (pctx.errcode = e2fsck_allocate_inode_bitmap(ctx, "inode in bad block map", &ctx->inode_bb_map))) {
                fix_problem(ctx, 0x100024, &pctx);
                ctx->flags |= E2F_FLAG_ABORT;
                break;
            }
            // The inode could not be read, so nothing in it is checked. It is marked in use as
            // well, so that pass 2 reports an entry naming it as lying in a bad block and not as
            // unused.
            ext2fs_mark_inode_bitmap2(ctx->inode_bb_map, ino);
            ext2fs_mark_inode_bitmap2(ctx->inode_used_map, ino);
            continue;
        }
        if (pctx.errcode) {
            fix_problem(ctx, 0x100028, &pctx);
            ctx->flags |= E2F_FLAG_ABORT;
            break;
        }
        // Inode number 0 is how the scan says that it has reached the end.
        if (!ino) break;
        clear_problem_context(&pctx);
        pctx.ino = ino;
        pctx.inode = &inode;
        ctx->stashed_ino = ino;
        // Zero counts are not stored. This comes before check_inode because that may set the
        // root's count back to zero.
        if (inode.i_links_count) {
            pctx.errcode = ext2fs_icount_store(ctx->inode_link_info, ino, inode.i_links_count);
            if (pctx.errcode) {
                pctx.num = inode.i_links_count;
                fix_problem(ctx, 0x10002A, &pctx);
                ctx->flags |= E2F_FLAG_ABORT;
                break;
            }
        }
        if (!check_inode(ctx, &pctx, &st)) {
            if (e2fsck_stopped(ctx)) break;
            continue;
        }
        // These count inodes, not blocks, and one inode can add to all three. With 4096-byte
        // blocks the twelve direct slots cover 49152 bytes; data beyond that needs the single
        // indirect slot.
        if (inode.i_block[EXT2_IND_BLOCK]) ++ctx->fs_ind_count;
        if (inode.i_block[EXT2_DIND_BLOCK]) ++ctx->fs_dind_count;
        if (inode.i_block[EXT2_TIND_BLOCK]) ++ctx->fs_tind_count;
        if (inode.i_block[EXT2_IND_BLOCK] || inode.i_block[EXT2_DIND_BLOCK] || inode.i_block[EXT2_TIND_BLOCK]) {
            // The walk of these inodes has to read indirect blocks, so they wait for
            // process_inodes to sort them; the queue is emptied when it is full or when a group
            // ends. The others need no such reads and are checked at once.
            st.queue.push_back({ino, inode});
            if (st.queue.size() >= static_cast<std::size_t>(ctx->process_inode_size)) process_inodes(&st);
        } else {
            check_blocks(ctx, &pctx, ctx->block_buf);
        }
        if (e2fsck_stopped(ctx)) break;
    }
    ext2fs_close_inode_scan(scan);
    ctx->stashed_inode = nullptr;
    // Walks what is still queued. The sums and maps used below are complete only after this.
    if (!e2fsck_stopped(ctx)) process_inodes(&st);
    if (e2fsck_stopped(ctx)) return;

    // Metadata found in the way of other metadata would be placed anew here;
    // no finding of that kind is repaired, so none is ever flagged.
    if (ctx->block_dup_map) {
        if (ctx->options & E2F_OPT_QUIET) fix_problem(ctx, 0x010014, &pctx);
        e2fsck_pass1_dupblocks(ctx, ctx->block_buf);
        return;
    }
    ext2fs_free_block_bitmap(ctx->block_illegal_map);
    ctx->block_illegal_map = nullptr;
    large_file_feature(ctx);
}
