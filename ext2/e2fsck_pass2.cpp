// Pass 2: every directory block read in disk order; each entry must be
// sound and name an inode in use; each directory gets its parent, and each
// inode the count of entries that name it.
#include <cstring>

#include "e2fsck.h"
#include "e2fsck_pass1.h"

namespace {

// One instance serves the whole pass: a buffer of one block, a problem context cleared for each
// block, and the count and total for the progress report.
struct check_dir_struct {
    e2fsck_t ctx;
    char* buf;
    problem_context pctx;
    unsigned long count;
    unsigned long max;
};

// The length is compared first because names on disk need not end in a zero byte, and so that "."
// does not match a longer name starting with a dot.
bool is_name(const ext2_dir_entry* d, const char* name, int len) {
    return ext2fs_dirent_name_len(d) == len && std::memcmp(d->name, name, static_cast<std::size_t>(len)) == 0;
}

// The byte after the name, when the record has room for it.
bool terminated(const ext2_dir_entry* d, int len, unsigned rec_len) {
    // The record header takes 8 bytes. A 4-byte name in a 12-byte record fills it, so there is no
    // byte to test; a 1-byte name leaves name[1], which must be zero.
    return static_cast<unsigned>(8 + len) >= rec_len || d->name[len] == '\0';
}

// "." and ".." open the first block of every directory.
int check_dot(e2fsck_t ctx, ext2_dir_entry* d, ext2_ino_t ino, problem_context* pctx, unsigned rec_len) {
    u32 problem = 0;
    if (!d->inode) problem = 0x020009;
    else if (!is_name(d, ".", 1)) problem = 0x02000B;
    else if (!terminated(d, 1, rec_len)) problem = 0x020016;
    if (problem) {
        fix_problem(ctx, problem, pctx);
        return -1;
    }
    if (d->inode != ino) {
        if (!fix_problem(ctx, 0x020001, pctx)) return -1;
        d->inode = ino;
        return 1;
    }
    // "." needs 12 bytes. The record is split only if more than 12 bytes would be left, so a
    // length of 24 stays and 28 becomes 12 and 16. The first comparison keeps the unsigned
    // subtraction from wrapping.
    if (rec_len > 12 && rec_len - 12 > 12) {
        if (!fix_problem(ctx, 0x200024, pctx)) return e2fsck_stopped(ctx) ? -1 : 0;
        // The rest of the record becomes an empty entry of its own.
        auto* next = reinterpret_cast<ext2_dir_entry*>(reinterpret_cast<char*>(d) + 12);
        ext2fs_set_rec_len(ctx->fs, 12, d);
        ext2fs_set_rec_len(ctx->fs, rec_len - 12, next);
        next->inode = 0;
        next->name_len = 0;
        return 1;
    }
    return 0;
}

// Only records the inode that ".." names. The parent field is filled separately, from the entry
// that names this directory, so the two can differ.
int check_dotdot(e2fsck_t ctx, ext2_dir_entry* d, ext2_ino_t ino, problem_context* pctx, unsigned rec_len) {
    u32 problem = 0;
    if (!d->inode) problem = 0x02000A;
    else if (!is_name(d, "..", 2)) problem = 0x02000C;
    else if (!terminated(d, 2, rec_len)) problem = 0x020017;
    if (problem) {
        fix_problem(ctx, problem, pctx);
        return -1;
    }
    if (dir_info* di = e2fsck_get_dir_info(ctx, ino)) di->dotdot = d->inode;
    return 0;
}

// A slash would split a path in two, and a zero byte would cut the name short for code that
// handles it as a C string.
bool name_is_clean(const ext2_dir_entry* d) {
    const int len = ext2fs_dirent_name_len(d);
    for (int i = 0; i < len; ++i)
        if (d->name[i] == '/' || d->name[i] == '\0') return false;
    return true;
}

// An inode that pass 1 found odd; the fields are zeroed when repaired.
void process_bad_inode(e2fsck_t ctx, ext2_ino_t dir, ext2_ino_t ino) {
    ext2_inode inode{};
    if (e2fsck_read_inode(ctx, ino, &inode, "process_bad_inode")) return;
    problem_context pctx;
    clear_problem_context(&pctx);
    pctx.ino = ino;
    pctx.dir = dir;
    pctx.inode = &inode;
    const u16 mode = inode.i_mode;
    u32 problem = 0;
    if (!LINUX_S_ISDIR(mode) && !LINUX_S_ISREG(mode) && !LINUX_S_ISCHR(mode) && !LINUX_S_ISBLK(mode) &&
        !LINUX_S_ISLNK(mode) && !LINUX_S_ISFIFO(mode) && !LINUX_S_ISSOCK(mode))
        problem = 0x020012;
    else if (LINUX_S_ISCHR(mode) && (inode.i_flags & EXT2_IMMUTABLE_FL)) problem = 0x020018;
    else if (LINUX_S_ISBLK(mode) && (inode.i_flags & EXT2_IMMUTABLE_FL)) problem = 0x020019;
    if (problem) {
        // Freeing the inode with its blocks is how these are repaired; the
        // table repairs none of them.
        fix_problem(ctx, problem, &pctx);
        return;
    }
    bool changed = false;
    // Runs the clearing step only if the field is odd and fix_problem agrees; once the run is
    // stopped, the remaining fields are not asked about.
    auto field = [&](bool odd, u32 code, auto clear) {
        if (!odd || e2fsck_stopped(ctx)) return;
        if (fix_problem(ctx, code, &pctx)) {
            clear();
            changed = true;
        }
    };
    field(inode.i_faddr != 0, 0x02000D, [&] { inode.i_faddr = 0; });
    field(inode.osd2.hurd2.h_i_frag != 0, 0x020010, [&] { inode.osd2.hurd2.h_i_frag = 0; });
    field(inode.osd2.hurd2.h_i_fsize != 0, 0x020011, [&] { inode.osd2.hurd2.h_i_fsize = 0; });
    field(inode.i_file_acl != 0, 0x02000E, [&] { inode.i_file_acl = 0; });
    field(LINUX_S_ISDIR(mode) && inode.i_size_high, 0x02000F, [&] { inode.i_size_high = 0; });
    if (changed && !e2fsck_stopped(ctx)) e2fsck_write_inode(ctx, ino, &inode, "process_bad_inode");
    // Clears the mark so further hard links to the inode do not repeat the questions. Inodes of an
    // unsound kind returned earlier and keep their mark.
    ext2fs_unmark_inode_bitmap2(ctx->inode_bad_map, ino);
}

// One further entry: 1 when it was cleared, -1 when the run stops.
int check_entry(e2fsck_t ctx, ext2_dir_entry* d, ext2_ino_t ino, problem_context* pctx) {
    ext2_filsys fs = ctx->fs;
    const ext2_ino_t target = d->inode;
    pctx->ino = target;
    pctx->dirent = d;
    // The first match wins, and the order matters: the range test comes before the bitmap lookups,
    // which need a valid inode number. With 2048 inodes, an entry naming 5000 gets the range
    // problem and no map is consulted.
    u32 problem = 0;
    if (target == ino) problem = 0x020004;
    else if ((target < EXT2_FIRST_INODE(fs->super) && target != EXT2_ROOT_INO) || target > fs->super->s_inodes_count)
        problem = 0x020002;
    else if (!ext2fs_test_inode_bitmap2(ctx->inode_used_map, target)) problem = 0x020003;
    else if (ctx->inode_bb_map && ext2fs_test_inode_bitmap2(ctx->inode_bb_map, target)) problem = 0x020005;
    else if (is_name(d, ".", 1)) problem = 0x02001A;
    else if (is_name(d, "..", 2)) problem = 0x02001B;
    else if (target == EXT2_ROOT_INO) problem = 0x020007;
    if (problem) {
        if (fix_problem(ctx, problem, pctx)) {
            d->inode = 0;
            return 1;
        }
        // A declined repair leaves the entry as it is, so the caller can still see an inode number
        // that is out of range or unused.
        return e2fsck_stopped(ctx) ? -1 : 0;
    }
    return 0;
}

int check_dir_block(ext2_filsys fs, struct ext2_db_entry2* db, void* priv) {
    auto* cd = static_cast<check_dir_struct*>(priv);
    e2fsck_t ctx = cd->ctx;
    if (e2fsck_stopped(ctx)) return DIRENT_ABORT;
    if (ctx->progress && ctx->progress(ctx, 2, cd->count++, cd->max)) return DIRENT_ABORT;
    const ext2_ino_t ino = db->ino;
    // The directory may have been cleared after its blocks were listed in pass 1.
    if (!ext2fs_test_inode_bitmap2(ctx->inode_used_map, ino)) return 0;

    problem_context& pctx = cd->pctx;
    clear_problem_context(&pctx);
    pctx.ino = ino;
    pctx.dir = ino;
    pctx.blk = db->blk;
    pctx.blkcount = static_cast<s64>(db->blockcnt);
    // Pass 1 lists a hole in a directory as block 0. It is reported, and there is nothing to read.
    if (db->blk == 0) {
        fix_problem(ctx, 0x020015, &pctx);
        return e2fsck_stopped(ctx) ? DIRENT_ABORT : 0;
    }
    pctx.errcode = ext2fs_read_dir_block4(fs, db->blk, cd->buf, 0, ino);
    if (pctx.errcode) {
        if (!fix_problem(ctx, 0x020020, &pctx)) {
            ctx->flags |= E2F_FLAG_ABORT;
            return DIRENT_ABORT;
        }
        // The buffer is shared by all blocks, so zeroing it keeps records of an earlier directory
        // from being taken for this one's.
        std::memset(cd->buf, 0, fs->blocksize);
    }

    const unsigned bs = fs->blocksize;
    bool changed = false;
    // State 0 expects ".", 1 expects ".." and 2 takes any entry. Logical block 0 starts at 0;
    // later blocks of a directory hold ordinary entries from the start.
    int dot_state = db->blockcnt == 0 ? 0 : 2;
    unsigned offset = 0;
    while (offset < bs) {
        auto* d = reinterpret_cast<ext2_dir_entry*>(cd->buf + offset);
        unsigned rec_len = 0;
        // A header that does not fit in the block, or a length that cannot be decoded, becomes 0
        // and so fails the test below.
        if (offset + 8 > bs || ext2fs_get_rec_len(fs, d, &rec_len)) rec_len = 0;
        const int name_len = offset + 8 <= bs ? ext2fs_dirent_name_len(d) : 0;
        pctx.dirent = d;
        pctx.num = offset;
        // A record that passes ends inside the block, has a length divisible by 4 and holds its
        // header and name, so the walk always moves on. A 5-byte name needs 13 bytes: length 12
        // fails, 16 passes.
        if (offset + rec_len > bs || rec_len < 8 || rec_len % 4 || rec_len < static_cast<unsigned>(name_len) + 8) {
            pctx.ino = ino;
            // Declining ends the walk of this block, but repairs made to earlier records are still
            // written below.
            if (!fix_problem(ctx, 0x020013, &pctx)) break;
            // The broken record and the rest of the block become one empty entry.
            rec_len = bs - offset;
            ext2fs_set_rec_len(fs, rec_len, d);
            d->inode = 0;
            d->name_len = 0;
            changed = true;
        }
        int r = 0;
        if (dot_state == 0) r = check_dot(ctx, d, ino, &pctx, rec_len);
        else if (dot_state == 1) r = check_dotdot(ctx, d, ino, &pctx, rec_len);
        else if (d->inode) r = check_entry(ctx, d, ino, &pctx);
        if (r < 0 || e2fsck_stopped(ctx)) return DIRENT_ABORT;
        if (r > 0) changed = true;
        // "." and ".." reach the link count too, which is why a directory with three
        // subdirectories gets five: its name in the parent, its own "." and three "..".
        if (d->inode) {
            const ext2_ino_t target = d->inode;
            pctx.ino = target;
            if (dot_state > 1 && ctx->inode_bad_map && ext2fs_test_inode_bitmap2(ctx->inode_bad_map, target))
                process_bad_inode(ctx, ino, target);
            if (e2fsck_stopped(ctx)) return DIRENT_ABORT;
            if (dot_state > 1 && !name_is_clean(d)) {
                if (fix_problem(ctx, 0x020008, &pctx)) {
                    // Each offending byte is replaced in place, so "a/b" becomes "a.b" and neither
                    // the name nor the record changes length.
                    for (int i = 0; i < ext2fs_dirent_name_len(d); ++i)
                        if (d->name[i] == '/' || d->name[i] == '\0') d->name[i] = '.';
                    changed = true;
                }
                if (e2fsck_stopped(ctx)) return DIRENT_ABORT;
            }
            if (dot_state > 1 && ext2fs_test_inode_bitmap2(ctx->inode_dir_map, target)) {
                dir_info* sub = e2fsck_get_dir_info(ctx, target);
                if (!sub) {
                    fix_problem(ctx, 0x020016, &pctx);
                } else if (sub->parent) {
                    if (fix_problem(ctx, 0x020006, &pctx)) {
                        d->inode = 0;
                        changed = true;
                    }
                } else {
                    sub->parent = ino;
                }
                if (e2fsck_stopped(ctx)) return DIRENT_ABORT;
            }
            // Read again from the record because the step above may have zeroed it. The range test
            // is needed because check_entry lets an invalid number stand when its repair is
            // declined.
            if (d->inode && e2fsck_valid_inode(fs, d->inode) &&
                ext2fs_test_inode_bitmap2(ctx->inode_used_map, d->inode)) {
                __u16 links = 0;
                pctx.errcode = ext2fs_icount_increment(ctx->inode_count, d->inode, &links);
                if (pctx.errcode) {
                    fix_problem(ctx, 0x02001E, &pctx);
                    ctx->flags |= E2F_FLAG_ABORT;
                    return DIRENT_ABORT;
                }
                // Counts names beyond an inode's first, using the value that the increment hands
                // back.
                if (links > 1) ++ctx->fs_links_count;
            }
            ++ctx->fs_total_count;
        }
        if (dot_state < 2) ++dot_state;
        offset += rec_len;
    }
    // Every record was bounded by the block's end, so the lengths add up
    // to the block unless the walk stopped at a broken one.
    if (e2fsck_stopped(ctx)) return DIRENT_ABORT;
    // Written once, after the whole block has been walked; the earlier returns with DIRENT_ABORT
    // leave the block on disk as it was.
    if (changed) {
        pctx.errcode = ext2fs_write_dir_block4(fs, db->blk, cd->buf, 0, ino);
        if (pctx.errcode && !fix_problem(ctx, 0x020021, &pctx)) {
            ctx->flags |= E2F_FLAG_ABORT;
            return DIRENT_ABORT;
        }
    }
    return e2fsck_stopped(ctx) ? DIRENT_ABORT : 0;
}

}  // namespace

// Needs the maps, the directory table and the block list from pass 1. It leaves behind the parents
// in the directory table and the entry counts in inode_count.
void e2fsck_pass2(e2fsck_t ctx) {
    ext2_filsys fs = ctx->fs;
    problem_context pctx;
    clear_problem_context(&pctx);
    if (!(ctx->options & E2F_OPT_QUIET)) fix_problem(ctx, 0x020000, &pctx);
    pctx.errcode = ext2fs_create_icount2(fs, 0, 0, nullptr, &ctx->inode_count);
    if (pctx.errcode) {
        fix_problem(ctx, 0x02001E, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    check_dir_struct cd{};
    cd.ctx = ctx;
    cd.buf = static_cast<char*>(e2fsck_allocate_memory(ctx, fs->blocksize, "directory scan buffer"));
    if (!cd.buf) return;
    // The root has no entry naming it in a parent directory, so it is made its own parent here;
    // otherwise the field would stay 0, meaning not found.
    if (dir_info* root = e2fsck_get_dir_info(ctx, EXT2_ROOT_INO)) root->parent = EXT2_ROOT_INO;
    cd.max = ext2fs_dblist_count2(fs->dblist);
    // A null comparison selects the library's own order, by block number, which keeps the reads
    // moving forward over the disk.
    ext2fs_dblist_sort2(fs->dblist, nullptr);
    pctx.errcode = ext2fs_dblist_iterate2(fs->dblist, check_dir_block, &cd);
    // Freed before the results are looked at, so the exits below need no cleanup of their own.
    ext2fs_free_mem(&cd.buf);
    if (e2fsck_stopped(ctx)) return;
    if (pctx.errcode) {
        fix_problem(ctx, 0x02001F, &pctx);
        ctx->flags |= E2F_FLAG_ABORT;
        return;
    }
    // The marks have served their purpose once all entries have been read; the pointer is cleared
    // so that a later reset does not free the map twice.
    if (ctx->inode_bad_map) {
        ext2fs_free_inode_bitmap(ctx->inode_bad_map);
        ctx->inode_bad_map = nullptr;
    }
}
