// The check of an ext2 partition: the five passes under one progress scope,
// run again from the start when a pass asks for it.
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/progress.h"
#include "e2fsck.h"
#include "ext2/ext2.h"
#include "ext2_entry.h"

KXRESULT ext2Check(partition_info_tag* pi, ext2_chkdsk_tag*, int reportOnly) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\next2Check ...");
    // A disk the user keeps from changes is never repaired behind his back.
    if (pi->disk && (pi->disk->flags & DI_EXCLUDED)) reportOnly = 1;
    PROGRESS top(PROGRESS_CANCEL_ALLOWED);
    e2_progress_struct progress{&top, nullptr, TEXT_CHECK_PASSES, ext2_check_progress_table};
    EXT2_ENTRY vol(pi);
    e2fsck_t ctx = nullptr;
    KXRESULT r = vol.get() ? kx_ext2_err_xlate(e2fsck_allocate_context(&ctx)) : KX_ERR_NO_MEMORY;
    while (r == KX_OK) {
        if ((r = static_cast<KXRESULT>(vol.Open()))) break;
        ctx->fs = vol->FileSystem();
        if (reportOnly) {
            // The library then refuses every write, and its close flushes nothing.
            ctx->options |= E2F_OPT_READONLY;
            ctx->fs->flags &= ~EXT2_FLAG_RW;
        }
        ctx->fs->priv_data = ctx;
        ctx->progress = e2fsck_update_progress;
        ctx->priv_data = &progress;
        const int flags = e2fsck_run(ctx);
        if (reportOnly) ctx->fs->flags &= ~(EXT2_FLAG_DIRTY | EXT2_FLAG_IB_DIRTY | EXT2_FLAG_BB_DIRTY);
        e2_end_progress(&progress);
        if (flags & E2F_FLAG_CANCEL) {
            r = KX_ERR_CANCELLED;
        } else if (flags & E2F_FLAG_ABORT) {
            r = ctx->abort_code ? ctx->abort_code : EXT2_ERR_CORRUPT;
        } else if (flags & E2F_FLAG_RESTART) {
            e2fsck_reset_context(ctx);
            ctx->fs = nullptr;
            if ((r = static_cast<KXRESULT>(vol->UnInit()))) break;
            continue;
        } else {
            r = static_cast<KXRESULT>(top.Done());
        }
        break;
    }
    if (ctx) {
        // The context's lists hang off the file system: freed before it closes.
        e2fsck_free_context(ctx);
    }
    r = vol.Close(r);
    dprintf("\next2Check complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
