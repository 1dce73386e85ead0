// The ext2 volume as move and copy see it: its used blocks and its list of
// bad blocks, which follows the volume to where it lies after the move.
#include <new>

#include "core/kxmem.h"
#include "ext2/ext2.h"
#include "ext2/ext2_volume.h"
#include "ext2_glue.h"

namespace {

// The library updates the bad-block inode through the block bitmap.
errcode_t LoadBitmaps(ext2_filsys fs) {
    if (fs->block_map && fs->inode_map) return 0;
    return ext2fs_read_bitmaps(fs);
}

int Xlate(errcode_t r) { return static_cast<int>(kx_ext2_err_xlate(r)); }

errcode_t StoreBadBlocks(ext2_filsys fs, badblocks_list list) {
    if (errcode_t r = LoadBitmaps(fs)) return r;
    return ext2fs_update_bb_inode(fs, list);
}

}  // namespace

int EXT2_VOLUME::AddBadSectors(BAD_SECT_LIST* list) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    badblocks_list bb = nullptr;
    errcode_t r = kx_bsl_to_badblocks_list(list, &bb, fs_, partition->startSector);
    if (!r) r = StoreBadBlocks(fs_, bb);
    if (bb) ext2fs_badblocks_list_free(bb);
    return Xlate(r);
}

int EXT2_VOLUME::ClearBadSectors() {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    badblocks_list bb = nullptr;
    errcode_t r = ext2fs_badblocks_list_create(&bb, 1);
    if (!r) r = StoreBadBlocks(fs_, bb);
    if (bb) ext2fs_badblocks_list_free(bb);
    return Xlate(r);
}

int EXT2_VOLUME::ReadBadBlocks(void** list) {
    auto** bb = reinterpret_cast<badblocks_list*>(list);
    *bb = nullptr;
    return Xlate(ext2fs_read_bb_inode(fs_, bb));
}

int EXT2_VOLUME::GenerateBitmap(STATE_MAP** out, u32* sectorsPerUnit, u32* units, u32, u32* lastUsed) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    if (!out || !sectorsPerUnit || !units) return KX_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *sectorsPerUnit = sectorsPerBlock_;
    *units = blockCount_;
    if (errcode_t r = LoadBitmaps(fs_)) return Xlate(r);
    badblocks_list bad = nullptr;
    if (int r = ReadBadBlocks(reinterpret_cast<void**>(&bad))) return r;

    DropStateMap();
    STATE_MAP* map = new (std::nothrow) STATE_MAP;
    int r = map ? map->Init(blockCount_, 0) : KX_ERR_NO_MEMORY;
    if (r == KX_OK) {
        const u32 first = fs_->super->s_first_data_block;
        for (u32 b = first; b < blockCount_; ++b)
            if (ext2fs_test_block_bitmap2(fs_->block_map, b)) map->Set(b);
        badblocks_iterate it = nullptr;
        if (bad && ext2fs_badblocks_list_iterate_begin(bad, &it) == 0) {
            for (blk_t b = 0; ext2fs_badblocks_list_iterate(it, &b);) map->Clear(b);
            ext2fs_badblocks_list_iterate_end(it);
        }
        map->Set(0);
        if (lastUsed) {
            const u32 last = map->GetPrevSet(blockCount_);
            *lastUsed = last == STATE_MAP_NONE ? 0 : last;
        }
    }
    if (bad) ext2fs_badblocks_list_free(bad);
    if (r != KX_OK) {
        delete map;
        return r;
    }
    stateMap = map;
    *out = map;
    return KX_OK;
}

int EXT2_VOLUME::BeginMove(STATE_MAP** out, BAD_SECT_LIST* list, partition_info_tag* target, u32* sectorsPerUnit,
                           u32* units) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    if (target && list && target->disk == partition->disk) {
        const u64 start = partition->startSector;
        const u64 end = start + target->sectorCount;  // the source taken with the target's length
        const u64 tStart = target->startSector, tEnd = tStart + target->sectorCount - 1;
        u32 first = 1, last = 0;
        if (tStart >= start && tStart < end) {
            first = static_cast<u32>((tStart - start) / sectorsPerBlock_);
            last = blockCount_ ? blockCount_ - 1 : 0;
        } else if (tEnd >= start && tEnd < end) {
            first = 0;
            last = static_cast<u32>((tEnd - start) / sectorsPerBlock_);
        }
        if (first <= last) {
            badblocks_list bad = nullptr;
            int r = ReadBadBlocks(reinterpret_cast<void**>(&bad));
            if (r == KX_OK)
                r = Xlate(kx_badblocks_list_to_bsl(bad, &list, fs_->blocksize, partition->startSector, first, last));
            if (bad) ext2fs_badblocks_list_free(bad);
            if (r) return r;
            list->SortBadSects();
        }
    }
    return GenerateBitmap(out, sectorsPerUnit, units, 0, nullptr);
}

// The list holds disk sectors, as the move's read test found them; the bad
// blocks are counted from where the volume lies now.
int EXT2_VOLUME::EndMove(BAD_SECT_LIST* list) {
    if (!IsOpen()) return EXT2_ERR_VOLUME_NOT_OPEN;
    // The block kept by the I/O manager was read where the volume was.
    if (auto* d = static_cast<kx_private_data*>(fs_->io->private_data)) d->cachedBlock = KX_NO_BLOCK;
    // Storing the list replaces whatever the bad-block inode held.
    return AddBadSectors(list);
}
