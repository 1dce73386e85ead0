// The resize of an ext2 partition: the file system's new metadata worked
// out with the writes captured, then switched to together with the entry's
// new size in one protected step.
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "ext2/ext2.h"
#include "ext2_entry.h"
#include "resize.h"

namespace {

KXRESULT ResizeFileSystem(partition_info_tag* pi, EXT2_VOLUME* vol, u32 blocks, u32 sectors) {
    // A grow's writes reach into the room it grows into; the entry itself
    // changes with the switch.
    const u32 count = pi->sectorCount;
    if (sectors > count) pi->sectorCount = sectors;
    SECTOR_CAPTURE capture;
    kx_resize_switch sw;
    sw.capture = &capture;
    sw.handle = vol->GetHandle();
    kxLogCapture(sw.handle, &capture);
    errcode_t e = resize_fs(vol->FileSystem(), blocks, 0, resize2fs_update_progress, &sw);
    // A resize that went through closed the file system itself; one that
    // failed leaves a handle whose changes were never on the disk.
    if (e) vol->Abandon();
    else vol->Forget();
    kxLogCapture(sw.handle, nullptr);
    pi->sectorCount = count;
    if (e) return kx_ext2_err_xlate(e);
    return ext2CommitResize(pi, sw, sectors);
}

}  // namespace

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
        if (blocks != vol->BlockCount()) r = ResizeFileSystem(pi, vol.get(), blocks, sectors);
        // A file system already at its size whose entry is not (a run
        // carried on after a cut) still needs the entry to match.
        if (r == KX_OK && pi->sectorCount / vol->SectorsPerBlock() != blocks) r = kxResizePartition(pi, sectors);
        e2_end_progress(&ext2_resize_progress);
        if (r == KX_OK) r = static_cast<KXRESULT>(top.Done());
    }
    ext2_resize_progress = {};
    r = vol.Close(r);
    dprintf("\next2Resize complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
