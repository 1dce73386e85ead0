// Bad sectors as the engine lists them and bad blocks as the library does.
#include <new>

#include "ext2_glue.h"

// Rounds down: 4096 gives 12, 5 gives 2, and both 0 and 1 give 0.
u32 ext2_log2(u32 n) {
    u32 l = 0;
    while (n > 1) {
        n >>= 1;
        ++l;
    }
    return l;
}

errcode_t kx_bsl_to_badblocks_list(BAD_SECT_LIST* list, badblocks_list* out, ext2_filsys fs, u32 base) {
    *out = nullptr;
    const u32 count = list ? list->GetCount() : 0;
    badblocks_list bb = nullptr;
    // A null or empty input still yields a list, with room for one entry.
    if (errcode_t r = ext2fs_badblocks_list_create(&bb, static_cast<int>(count ? count : 1))) return r;
    const u32 perBlock = fs->blocksize / SECTOR_SIZE;
    const u64 blocks = ext2fs_blocks_count(fs->super);
    for (u32 i = 0; i < count; ++i) {
        const u32 s = (*list)[i];
        // Sectors before the base lie outside the file system, and the unsigned subtraction below
        // would wrap for them. With base 63 and 8 sectors per block, sector 80 falls in block 2.
        if (s < base) continue;
        const u32 block = (s - base) / perBlock;
        // A block at the count is already outside the file system.
        if (block >= blocks) continue;
        if (errcode_t r = ext2fs_badblocks_list_add(bb, block)) {
            ext2fs_badblocks_list_free(bb);
            return r;
        }
    }
    *out = bb;
    return 0;
}

// Adds to the caller's list, or makes one if there is none; first and last are both included.
errcode_t kx_badblocks_list_to_bsl(badblocks_list list, BAD_SECT_LIST** inout, u32 blockSize, u32 base,
                                   u32 first, u32 last) {
    BAD_SECT_LIST* made = nullptr;
    BAD_SECT_LIST* bsl = *inout;
    if (!bsl) {
        bsl = made = new (std::nothrow) BAD_SECT_LIST;
        if (!bsl) return EXT2_ET_NO_MEMORY;
    }
    const u32 perBlock = blockSize / SECTOR_SIZE;
    badblocks_iterate it = nullptr;
    errcode_t r = list ? ext2fs_badblocks_list_iterate_begin(list, &it) : 0;
    for (blk_t block = 0; !r && it && ext2fs_badblocks_list_iterate(it, &block);) {
        if (block < first || block > last) continue;
        const u64 sector = u64{base} + u64{block} * perBlock;
        // Sector numbers in the list are 32 bits wide, so blocks reaching beyond that are left
        // out.
        if (sector + perBlock > 0xFFFFFFFFu) continue;
        if (bsl->AddRange(static_cast<u32>(sector), perBlock)) r = EXT2_ET_NO_MEMORY;
    }
    if (it) ext2fs_badblocks_list_iterate_end(it);
    if (r) {
        // Only a list made here is deleted; the caller's own stays, with any ranges already added.
        delete made;
        return r;
    }
    *inout = bsl;
    return 0;
}
