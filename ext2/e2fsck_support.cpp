// What every pass leans on: the answer to a finding, the abort, memory and
// the reads and writes whose failure ends the run.
#include "core/kxdebug.h"
#include "core/kxerror.h"
#include "e2fsck.h"
#include "ext2/ext2.h"

// Looks the code up in the problem table, logs it with the row's severity and answers 1 if the
// caller should repair. The logger decides whether the run goes on: a non-zero result from it sets
// the abort flag.
int fix_problem(e2fsck_t ctx, u32 code, problem_context* pctx) {
    const pr_xlate* row = find_problem(code);
    if (!row) {
        // A code the table lacks is logged as an error itself, with the code as argument, and
        // answered with no repair.
        ctx->abort_code = ifErrorLog1i(0, EXT2_ERR_CORRUPT, KX_SEV_CRITICAL, code);
        if (ctx->abort_code) fatal_error(ctx, nullptr);
        return 0;
    }
    // Silent rows leave before the log, so they can neither abort the run nor grant a repair.
    if (row->flags & PR_SILENT) return 0;
    const u32 engineCode = (row->flags & PR_LIBRARY_CODE) ? kx_ext2_err_xlate(pctx ? pctx->errcode : 0) : row->code;
    u32 args[2] = {};
    int n = 0;
    // Arguments are packed in order, inode first. A row that asks only for the block gets it in
    // args[0].
    if ((row->flags & PR_INODE_ARG) && pctx) args[n++] = pctx->ino;
    if ((row->flags & PR_BLOCK_ARG) && pctx) args[n++] = static_cast<u32>(pctx->blk);
    KXRESULT r = n == 0   ? ifErrorLog(0, engineCode, row->severity)
                 : n == 1 ? ifErrorLog1i(0, engineCode, row->severity, args[0])
                          : ifErrorLog2i(0, engineCode, row->severity, args[0], args[1]);
    ctx->abort_code = r;
    if (r) fatal_error(ctx, nullptr);
    if (ctx->options & E2F_OPT_READONLY) return 0;
    // The answer can be 1 even when the log has just aborted the run, so callers that must not go
    // on test e2fsck_stopped themselves.
    return (row->flags & PR_FIX) ? 1 : 0;
}

// Keeps no record of earlier answers: the mask alone decides, and both latches that pass 5 uses
// give 1.
int end_problem_latch(e2fsck_t, int mask) {
    return (mask & (PR_LATCH_BLOCK | PR_LATCH_BBLOCK | PR_LATCH_IBITMAP)) ? 1 : 0;
}

int suppress_latch_noop() { return 0; }

void ehandler_operation(const char*) {}

// There is no pass that sorts out blocks claimed twice.
void e2fsck_pass1_dupblocks(e2fsck_t ctx, char*) { ctx->flags |= E2F_FLAG_ABORT; }

// Only sets the flag and returns; callers have to leave by themselves. A null message means the
// failure has been logged already.
void fatal_error(e2fsck_t ctx, const char* message) {
    if (message) dprintf("\ne2fsck: %s", message);
    ctx->flags |= E2F_FLAG_ABORT;
}

namespace {

// Unlike fix_problem, this aborts whatever the logger returns.
void LogFailure(e2fsck_t ctx, errcode_t r) {
    ifErrorLog(0, kx_ext2_err_xlate(r), KX_SEV_CRITICAL);
    fatal_error(ctx, nullptr);
}

}  // namespace

void* e2fsck_allocate_memory(e2fsck_t ctx, unsigned int size, const char* description) {
    void* p = nullptr;
    if (errcode_t r = ext2fs_get_memzero(size, &p)) {
        dprintf("\ne2fsck: cannot allocate %s", description);
        LogFailure(ctx, r);
        return nullptr;
    }
    return p;
}

// Clearing the pointer on failure lets callers free whatever is not null, as pass 3 does. The
// abort is left to the caller.
errcode_t e2fsck_allocate_inode_bitmap(e2fsck_t ctx, const char* description, ext2fs_inode_bitmap* out) {
    errcode_t r = ext2fs_allocate_inode_bitmap(ctx->fs, description, out);
    if (r) *out = nullptr;
    return r;
}

errcode_t e2fsck_allocate_block_bitmap(e2fsck_t ctx, const char* description, ext2fs_block_bitmap* out) {
    errcode_t r = ext2fs_allocate_block_bitmap(ctx->fs, description, out);
    if (r) *out = nullptr;
    return r;
}

// Bitmaps already known to be invalid are not read at all; the run ends instead.
void e2fsck_read_bitmaps(e2fsck_t ctx) {
    if (ctx->invalid_bitmaps) {
        ifErrorLog(0, EXT2_ERR_BAD_BITMAPS, KX_SEV_CRITICAL);
        fatal_error(ctx, nullptr);
        return;
    }
    if (errcode_t r = ext2fs_read_bitmaps(ctx->fs)) LogFailure(ctx, r);
}

// On failure the error is logged and the abort flag set before 1 is returned, so a caller need
// only leave.
int e2fsck_read_inode(e2fsck_t ctx, ext2_ino_t ino, ext2_inode* inode, const char*) {
    errcode_t r = ext2fs_read_inode(ctx->fs, ino, inode);
    if (r) LogFailure(ctx, r);
    return r ? 1 : 0;
}

int e2fsck_write_inode(e2fsck_t ctx, ext2_ino_t ino, ext2_inode* inode, const char*) {
    errcode_t r = ext2fs_write_inode(ctx->fs, ino, inode);
    if (r) LogFailure(ctx, r);
    return r ? 1 : 0;
}

// A request to cancel is both flagged in ctx and returned as 1, which makes the calling loop stop.
int e2fsck_update_progress(e2fsck_t ctx, int pass, unsigned long current, unsigned long maximum) {
    if (pass < 0 || pass > 5 || !ctx->priv_data) return 0;
    if (e2_update_progress(static_cast<e2_progress_struct*>(ctx->priv_data), pass, current, maximum)) {
        ctx->flags |= E2F_FLAG_CANCEL;
        return 1;
    }
    return 0;
}

// The block count is one past the last valid block, while the inode count below is itself valid.
bool e2fsck_valid_block(ext2_filsys fs, blk64_t block) {
    return block >= fs->super->s_first_data_block && block < ext2fs_blocks_count(fs->super);
}

bool e2fsck_valid_inode(ext2_filsys fs, ext2_ino_t ino) { return ino >= 1 && ino <= fs->super->s_inodes_count; }
