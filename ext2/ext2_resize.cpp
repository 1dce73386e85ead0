// The resize of an ext2 partition: the entry grows before the file system
// does and shrinks after it.
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "ext2/ext2.h"
#include "ext2_entry.h"
#include "resize.h"

KXRESULT ext2Resize(partition_info_tag* pi, u32 sectors, u32) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\next2Resize (%lu sectors) ...", static_cast<unsigned long>(sectors));
    PROGRESS top(PROGRESS_CANCEL_ALLOWED);
    ext2_resize_progress = {&top, nullptr, TEXT_RESIZE_PASSES, ext2_shrink_progress_table};
    EXT2_ENTRY vol(pi);
    KXRESULT r = static_cast<KXRESULT>(vol.Open());
    if (r == KX_OK) {
        const u32 blocks = sectors / vol->SectorsPerBlock();
        const bool grow = blocks > vol->BlockCount();
        if (grow) ext2_resize_progress.table = ext2_grow_progress_table;
        if (blocks != vol->BlockCount()) {
            if (grow) r = kxResizePartition(pi, sectors);
            if (r == KX_OK) {
                errcode_t e = resize_fs(vol->FileSystem(), blocks, 0, resize2fs_update_progress);
                r = kx_ext2_err_xlate(e);
                // A resize that went through closed the file system itself.
                if (r == KX_OK) vol->Forget();
            }
            if (r == KX_OK && !grow) r = kxResizePartition(pi, sectors);
        }
        e2_end_progress(&ext2_resize_progress);
        if (r == KX_OK) r = static_cast<KXRESULT>(top.Done());
    }
    ext2_resize_progress = {};
    r = vol.Close(r);
    dprintf("\next2Resize complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
