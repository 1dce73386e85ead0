// What the information dialog, the free-space measure and the label
// commands ask of an ext2 volume.
#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "ext2/ext2.h"
#include "ext2_entry.h"
#include "ext2_glue.h"

namespace {

// The ext2 superblock gives the label 16 bytes and stores no terminator when all of them are used,
// so the length has to come from here and not from strlen.
constexpr std::size_t NAME_LEN = 16;

KXRESULT Xlate(errcode_t r) { return kx_ext2_err_xlate(r); }

// The volume opened and its bad-block inode read: both figures need it.
KXRESULT OpenWithBadBlocks(EXT2_ENTRY& vol, ext2_inode* bad) {
    // An Open failure returns before the inode read, because FileSystem() is used only once the
    // volume is open.
    if (KXRESULT r = static_cast<KXRESULT>(vol.Open())) return r;
    return Xlate(ext2fs_read_inode(vol->FileSystem(), EXT2_BAD_INO, bad));
}

}  // namespace

KXRESULT GetExt2Info(partition_info_tag* pi, ext2_chkdsk_tag* out) {
    if (!pi || !pi->disk || !out) return KX_ERR_BAD_ARGUMENT;
    *out = {};
    EXT2_ENTRY vol(pi);
    ext2_inode bad{};
    KXRESULT r = OpenWithBadBlocks(vol, &bad);
    if (r == KX_OK) r = kxFillInfoHead(pi, &out->head);
    if (r == KX_OK) {
        ext2_super_block* s = vol->FileSystem()->super;
        const u32 spb = vol->SectorsPerBlock();
        out->revision = static_cast<u8>(s->s_rev_level);
        out->minorRevision = static_cast<u8>(s->s_minor_rev_level);
        // i_blocks counts 512-byte sectors, not file system blocks, so it is not multiplied by spb
        // as the block counts below are.
        out->badSectors = bad.i_blocks;
        // The min keeps a damaged free count larger than the total from wrapping the subtraction.
        // With 1000 blocks, 600 free and spb 2, inUse is 800; 10 bad sectors then leave
        // usedSectors at 790.
        const u64 inUse = (ext2fs_blocks_count(s) - std::min(ext2fs_free_blocks_count(s), ext2fs_blocks_count(s))) * spb;
        out->usedSectors = static_cast<u32>(inUse > out->badSectors ? inUse - out->badSectors : 0);
        const u64 taken = u64{out->usedSectors} + out->badSectors;
        // Free space is what remains of the partition, so sectors behind the last whole block
        // count as free: 2005 sectors with 800 taken give 1205.
        out->freeSectors = taken < pi->sectorCount ? static_cast<u32>(pi->sectorCount - taken) : 0;
        out->totalSectors = pi->sectorCount;
        out->bytesPerSector = SECTOR_SIZE;
        out->sectorsPerBlock = static_cast<u8>(spb);
    }
    return vol.Close(r);
}

KXRESULT ext2EstimateFilesAndFreeSects(partition_info_tag* pi, u32* freeSectors) {
    if (!pi || !freeSectors) return KX_ERR_BAD_ARGUMENT;
    EXT2_ENTRY vol(pi);
    ext2_inode bad{};
    KXRESULT r = OpenWithBadBlocks(vol, &bad);
    if (r == KX_OK) {
        ext2_super_block* s = vol->FileSystem()->super;
        // The product is formed in 64 bits because 0x80000000 free blocks of two sectors already
        // pass 32 bits; the result is then capped.
        const u64 free = ext2fs_free_blocks_count(s) * vol->SectorsPerBlock();
        *freeSectors = free > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(free);
        // This counts inodes in use, the reserved ones included, and gives 0 when the free count
        // exceeds the total.
        pi->fileEstimate = s->s_inodes_count > s->s_free_inodes_count ? s->s_inodes_count - s->s_free_inodes_count : 0;
    }
    return vol.Close(r);
}

// The buffer must hold 17 bytes, the full label and its terminator. If the open fails it holds an
// empty string.
KXRESULT ext2GetVolLabel(partition_info_tag* pi, char* out) {
    if (!pi || !out) return KX_ERR_BAD_ARGUMENT;
    out[0] = '\0';
    EXT2_ENTRY vol(pi);
    KXRESULT r = static_cast<KXRESULT>(vol.Open());
    if (r) return r;
    std::memcpy(out, vol->FileSystem()->super->s_volume_name, NAME_LEN);
    out[NAME_LEN] = '\0';
    return vol.Close(KX_OK);
}

KXRESULT ext2SetVolLabel(partition_info_tag* pi, const char* name) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\next2SetVolLabel ...");
    EXT2_ENTRY vol(pi);
    KXRESULT r = static_cast<KXRESULT>(vol.Open());
    if (r == KX_OK) {
        ext2_filsys fs = vol->FileSystem();
        u8* field = fs->super->s_volume_name;
        // The whole field is cleared first so that a shorter name leaves no tail of the old one; a
        // null name therefore erases the label. A longer name is cut to 16 bytes.
        std::memset(field, 0, NAME_LEN);
        if (name) std::memcpy(field, name, strnlen(name, NAME_LEN));
        // The library writes the superblock back on close only when it is marked dirty.
        ext2fs_mark_super_dirty(fs);
        r = vol.Close(KX_OK);
    }
    dprintf("\next2SetVolLabel complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
