// What of the resize may reach the disk before the switch, and where the
// journal of the rest can lie.
#include <algorithm>

#include "core/recjournal.h"
#include "resize.h"

namespace {

bool FreeInOld(ext2_filsys old, blk64_t b) {
    return b >= ext2fs_blocks_count(old->super) || !ext2fs_test_block_bitmap2(old->block_map, b);
}

}  // namespace

errcode_t resize_write_new_blocks(ext2_resize_t rfs, blk64_t block, int count, const void* buffer) {
    kx_resize_switch* sw = rfs->sw;
    ext2_filsys fs = rfs->new_fs;
    bool direct = sw && sw->capture && count > 0;
    const u64 perBlock = fs->blocksize / SECTOR_SIZE;
    for (blk64_t b = block; direct && b < block + static_cast<blk64_t>(count); ++b) {
        if (!FreeInOld(rfs->old_fs, b)) direct = false;
        // A captured sector would be read back over what goes to the disk.
        auto it = sw->capture->sectors.lower_bound(static_cast<u32>(b * perBlock));
        if (it != sw->capture->sectors.end() && it->first < (b + 1) * perBlock) direct = false;
    }
    if (!direct) return io_channel_write_blk64(fs->io, block, count, buffer);
    kxLogCapture(sw->handle, nullptr);
    errcode_t r = io_channel_write_blk64(fs->io, block, count, buffer);
    kxLogCapture(sw->handle, sw->capture);
    return r;
}

errcode_t resize_list_room(ext2_resize_t rfs) {
    kx_resize_switch* sw = rfs->sw;
    if (!sw) return 0;
    sw->room.clear();
    ext2_filsys fs = rfs->new_fs, old = rfs->old_fs;
    const blk64_t end = std::min(ext2fs_blocks_count(fs->super), ext2fs_blocks_count(old->super));
    const u32 perBlock = fs->blocksize / SECTOR_SIZE;
    for (blk64_t b = fs->super->s_first_data_block; b < end; ++b)
        if (!ext2fs_test_block_bitmap2(fs->block_map, b) && FreeInOld(old, b))
            kxAddRoomRun(&sw->room, static_cast<u32>(b * perBlock), perBlock);
    return 0;
}
