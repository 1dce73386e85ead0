// Bit ranges of the in-memory volume bitmap (bit set = sector free), the
// dirty bands they leave, the write-back of dirty bitmaps, and the sector
// checksum of the superblock and spare block.
#include <bit>
#include <cstring>

#include "core/kxhandle.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_hotfix.h"

namespace {

// Changes, counts and tests bits of the free-sector bitmap in memory and tracks which parts of it
// still have to reach the disk. AllocBits and FreeBits clip a range to the bitmap, change it
// through SetRange and flag the touched bands. UpdateBitmaps later writes the flagged bands and
// directory slot sectors and clears their flags. The checksum functions stand apart and read the
// superblock and spare block images.
u64 BitmapBits() { return u64{HpfsVars.bands} * HPFS_BAND_SECTORS; }

// Sets or clears `count` bits from `first`: a partial first byte, whole
// 32-bit words, whole bytes, a partial last byte.
void SetRange(u8* map, u32 first, u32 count, bool value) {
    while (count && (first & 7)) {
        const u8 bit = static_cast<u8>(1u << (first & 7));
        map[first >> 3] = value ? (map[first >> 3] | bit) : (map[first >> 3] & ~bit);
        ++first, --count;
    }
    const u8 fill = value ? 0xFF : 0x00;
    // The byte index must be a multiple of 4. Steps of 32 bits do not change that, so a range
    // starting at bit 8 leaves its whole bytes to the next loop.
    while (count >= 32 && ((first >> 3) & 3) == 0) {
        std::memset(map + (first >> 3), fill, 4);
        first += 32, count -= 32;
    }
    while (count >= 8) {
        map[first >> 3] = fill;
        first += 8, count -= 8;
    }
    while (count) {
        const u8 bit = static_cast<u8>(1u << (first & 7));
        map[first >> 3] = value ? (map[first >> 3] | bit) : (map[first >> 3] & ~bit);
        ++first, --count;
    }
}

// The part of [sector, sector + count) the bitmap image holds.
u32 Clip(u32 sector, u32 count) {
    // The image covers whole bands, so bits past the volume's end can pass the clip: 40000 sectors
    // take three bands, or 49152 bits.
    const u64 bits = BitmapBits();
    if (sector >= bits) return 0;
    return static_cast<u32>(u64{sector} + count > bits ? bits - sector : count);
}

}  // namespace

// Does no clipping, so the caller must keep the range inside the map. Twelve bits from 6 are
// counted as bits 6 and 7, byte 1 whole, then bits 16 and 17.
u32 CountSetBits(const u8* map, u32 first, u32 count) {
    u32 n = 0;
    while (count && (first & 7)) {
        n += (map[first >> 3] >> (first & 7)) & 1;
        ++first, --count;
    }
    while (count >= 8) {
        n += static_cast<u32>(std::popcount(map[first >> 3]));
        first += 8, count -= 8;
    }
    while (count) {
        n += (map[first >> 3] >> (first & 7)) & 1;
        ++first, --count;
    }
    return n;
}

u32 CountAvailable(u32 first, u32 count) {
    if (!HpfsVars.bitmap) return 0;
    return CountSetBits(HpfsVars.bitmap, first, Clip(first, count));
}

bool SectorIsFree(u32 sector) {
    if (!HpfsVars.bitmap || sector >= BitmapBits()) return false;
    return (HpfsVars.bitmap[sector >> 3] >> (sector & 7)) & 1;
}

// KX_OK means the whole range is in use; a single free sector, a range past the volume or a
// missing bitmap gives HPFS_ERR_NOT_ALLOCATED.
KXRESULT CheckAlloc(u32 sector, u32 count) {
    if (count == 0) return HPFS_ERR_ZERO_COUNT;
    if (u64{sector} + count > HpfsSectsOnVol() || !HpfsVars.bitmap) return HPFS_ERR_NOT_ALLOCATED;
    return CountSetBits(HpfsVars.bitmap, sector, count) ? HPFS_ERR_NOT_ALLOCATED : KX_OK;
}

void MarkBandsDirty(u32 sector, u32 count) {
    if (!count || !HpfsVars.bandDirty) return;
    // The last band is inclusive: nine sectors from 16380 end at 16388 and flag bands 0 and 1.
    const u32 last = static_cast<u32>((u64{sector} + count - 1) / HPFS_BAND_SECTORS);
    for (u32 b = sector / HPFS_BAND_SECTORS; b <= last && b < HpfsVars.bands; ++b) HpfsVars.bandDirty[b] = 1;
}

void AllocBits(u32 sector, u32 count) {
    count = Clip(sector, count);
    if (!count) return;
    SetRange(HpfsVars.bitmap, sector, count, false);
    // Under MOVING_MARKING an allocation changes memory without flagging the band; FreeBits has no
    // such exception.
    if (!(MovingNow & MOVING_MARKING)) MarkBandsDirty(sector, count);
}

void FreeBits(u32 sector, u32 count) {
    count = Clip(sector, count);
    if (!count) return;
    SetRange(HpfsVars.bitmap, sector, count, true);
    MarkBandsDirty(sector, count);
}

KXRESULT UnallocBits(u32 handle, u32 sector, u32 count) {
    count = Clip(sector, count);
    if (!count) return KX_OK;
    FreeBits(sector, count);
    if (count > 7 && MoverTableExhausted()) return GetLargestExtents(handle, nullptr);
    return KX_OK;
}

KXRESULT UnallocDirblk(u32 handle, u32 sector, u32 count) {
    if (!InDirBand(sector)) return UnallocBits(handle, sector, count);
    // Inside the band a block is freed by its slot bit, and the sector bitmap and count are not
    // used. A sector 36 past the band's start is slot 9: byte 1, bit 1.
    const u32 slot = (sector - DirBandFirst()) / DIRBLK_SECTORS;
    HpfsVars.dirBitmap[slot >> 3] |= static_cast<u8>(1u << (slot & 7));
    HpfsVars.dirDirty[(slot >> 3) / SECTOR_SIZE] = 1;
    return KX_OK;
}

KXRESULT UpdateBitmaps(u32 handle) {
    const u32 n = HpfsSectsOnVol();
    for (u32 b = 0; b < HpfsVars.bands; ++b) {
        if (!HpfsVars.bandDirty[b]) continue;
        const u32 at = HpfsVars.bandTable[b];
        // Never where a bitmap cannot be: the boot block or past the volume.
        if (at < HPFS_SYSTEM_SECTORS || u64{at} + 4 > n) return HPFS_ERR_BITMAP_WRITE;
        if (HotFixedWrite(handle, at, HpfsVars.bitmap + u64{b} * HPFS_BAND_BITMAP_BYTES, 4)) return HPFS_ERR_BITMAP_WRITE;
        // The flag is cleared after a successful write, so after an error a repeated call resumes
        // with the bands still flagged.
        HpfsVars.bandDirty[b] = 0;
    }
    const u32 dirMap = SuperGet(SB_DIRBAND_BITMAP);
    for (u32 i = 0; i < 4; ++i) {
        if (!HpfsVars.dirDirty[i]) continue;
        if (dirMap < HPFS_SYSTEM_SECTORS || u64{dirMap} + 4 > n) return HPFS_ERR_BITMAP_WRITE;
        if (HotFixedWrite(handle, dirMap + i, HpfsVars.dirBitmap + i * SECTOR_SIZE, 1)) return HPFS_ERR_BITMAP_WRITE;
        HpfsVars.dirDirty[i] = 0;
    }
    return KX_OK;
}

KXRESULT HpfsComputeChksum(u32* out, const u8* data, u32 length) {
    u32 sum = 0;
    // Adding before rotating makes the position count: bytes 1, 0 give 128, then 16384.
    for (u32 i = 0; i < length; ++i) sum = std::rotl(sum + data[i], 7);
    *out = sum;
    return KX_OK;
}

// The superblock sum comes first because the spare block's sum covers it. The spare block is
// summed in a copy with its own checksum field zeroed, so the old value has no influence; the
// caller stores both results.
void HpfsChecksums(u32* superSum, u32* spareSum) {
    HpfsComputeChksum(superSum, HpfsVars.super, SECTOR_SIZE);
    u8 spare[SECTOR_SIZE];
    std::memcpy(spare, HpfsVars.spare, SECTOR_SIZE);
    Put32(spare, SP_SUPER_CHKSUM, *superSum);
    Put32(spare, SP_SPARE_CHKSUM, 0);
    HpfsComputeChksum(spareSum, spare, SECTOR_SIZE);
}
