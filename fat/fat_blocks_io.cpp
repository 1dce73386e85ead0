// FAT_BLOCKS: reading one FAT copy into memory and writing it back, whole
// or (large FAT32 FATs) only where blocks changed.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"

namespace {

// AllocIoBuffer starts at no more than 960 sectors and steps down by 96 after each failed try. A
// request at or above 192 can still shrink once more, so the smallest retry is 96 sectors; a
// request that starts below 192 gets a single try. The lower limit also keeps the subtraction from
// wrapping.
constexpr u32 IO_MOST_SECTORS = 960;
constexpr u32 IO_SHRINK_STEP = 96;
constexpr u32 IO_LEAST_SECTORS = 192;
constexpr u32 UPDATE_BUFFER_SECTORS = 96;
constexpr u32 PARTIAL_UPDATE_FROM = 256;  // FAT32 FATs of this many sectors are updated by changed blocks

// One block of on-disk entries as 32-bit values.
void Widen(u16 type, const u8* in, u32* out, u32 entries) {
    // ReadFat passes the same memory as in and out for FAT32. That works because each four-byte
    // entry is read before its own slot is written; the narrower types need a separate output
    // array.
    for (u32 i = 0; i < entries; ++i) {
        u32 v = FatStoredEntry(static_cast<u8>(type), in, i);
        // Marks from the bad mark upwards get their high bits set so that they look alike for
        // every FAT type: 0xFF7 in FAT12 and 0xFFF7 in FAT16 both become 0xFFFFFFF7.
        if (type == FAT_TYPE_12 && v >= 0xFF7) v |= 0xFFFFF000u;
        if (type == FAT_TYPE_16 && v > 0xFFF6) v |= 0xFFFF0000u;
        out[i] = v;
    }
}

}  // namespace

KXRESULT FAT_BLOCKS::AllocIoBuffer(u32 want, u8** buffer, u32* sectors) {
    u32 s = want < IO_MOST_SECTORS ? want : IO_MOST_SECTORS;
    if (s == 0) s = 1;
    for (;;) {
        if (kxGetMemory(s * SECTOR_SIZE, buffer) == KX_OK) {
            *sectors = s;
            return KX_OK;
        }
        if (s < IO_LEAST_SECTORS) return KX_ERR_NO_MEMORY;
        s -= IO_SHRINK_STEP;
    }
}

KXRESULT FAT_BLOCKS::ReadFat(u32 handle, u32 firstSector, const PIECE_SEEN& seen) {
    if (blockCount != 0) {
        DeleteAllBlocks();
        // Entries 0 and 1 stand for no cluster, so the maps are reset from 2 on. The test also
        // keeps entryCount - 2 from wrapping.
        if (entryCount > 2) {
            startMap->SetRange(2, entryCount - 2);
            usedMap->ClearRange(2, entryCount - 2);
        }
    }
    ForgetCaches();
    highestBlock = 0;
    // This stays 0 until every block is in, so after a failed read the lookups return 0 and
    // SetNextCluster refuses to work on a partial FAT.
    loaded = 0;
    if (ResetLinkCounts(entryCount) != KX_OK) return KX_ERR_NO_MEMORY;
    sourceType = targetType;
    const u32 perBlock = FatSectsPerBlock(sourceType), fatSects = FatSectors(sourceType);
    dprintf("Reading FAT - %d sectors at %d\n", static_cast<int>(fatSects), static_cast<int>(firstSector));

    u8* buf = nullptr;
    u32 bufSects = 0;
    KXRESULT r = AllocIoBuffer(fatSects, &buf, &bufSects);
    if (r != KX_OK) return r;
    u32* entries = nullptr;
    if (sourceType != FAT_TYPE_32 && kxGetMemory(FAT_BLOCK_ENTRIES * 4, &entries) != KX_OK) {
        kxFreeMemory(&buf);
        return KX_ERR_NO_MEMORY;
    }

    const u32 blocks = BlockCountFor(entryCount);
    // Rounded down so that no block straddles two reads: a 100-sector FAT32 FAT with 8 sectors a
    // block is read as 96 and then 4. A buffer smaller than one block occurs only when the entire
    // FAT is that small, and then one read takes it all.
    const u32 piece = bufSects >= perBlock ? bufSects / perBlock * perBlock : bufSects;
    u32 bn = 0;
    for (u32 done = 0; r == KX_OK && done < fatSects;) {
        const u32 n = fatSects - done < piece ? fatSects - done : piece;
        r = kxLogRead(handle, firstSector + done, buf, n);
        // The callback gets the sectors as they are on disk, so it has to run before Widen
        // rewrites a FAT32 buffer in place. A result other than KX_OK ends the read and is
        // returned.
        if (r == KX_OK && seen) r = static_cast<KXRESULT>(seen(done, buf, n));
        if (r != KX_OK) break;
        for (u32 at = 0; r == KX_OK && at < n && bn < blocks; at += perBlock, ++bn) {
            // The last block holds only the remaining entries: with 2500 entries and 1024 a block,
            // block 2 has 452.
            const u32 count = bn + 1 < blocks ? FAT_BLOCK_ENTRIES : entryCount - bn * FAT_BLOCK_ENTRIES;
            u32* wide = sourceType == FAT_TYPE_32 ? reinterpret_cast<u32*>(buf + at * SECTOR_SIZE) : entries;
            Widen(sourceType, buf + at * SECTOR_SIZE, wide, count);
            r = AddBlock(bn, wide, sourceType, static_cast<u16>(count), 0, nullptr);
        }
        done += n;
    }
    ForgetCaches();
    if (entries) kxFreeMemory(&entries);
    kxFreeMemory(&buf);
    if (r == KX_OK) loaded = 1;
    return r;
}

// Fetches one block in the on-disk form of targetType: `sectors` sectors.
KXRESULT FAT_BLOCKS::GatherBlock(u32 bn, u8* out, u32 sectors) {
    return GetBlockData(bn, out, sectors * SECTOR_SIZE);
}

KXRESULT FAT_BLOCKS::WriteFat(u32 handle, u16 type, u32 firstSector, u32 fatSectors) {
    dprintf("Writing FAT - %d sectors at %d\n", static_cast<int>(fatSectors), static_cast<int>(firstSector));
    const u32 own = FatSectors(type);
    // Writing more than asked would run into the next FAT copy or the root.
    if (own > fatSectors) return KX_ERR_BAD_ARGUMENT;
    // Set before any block is gathered, because GatherBlock produces the form of targetType. It
    // stays set afterwards, and UpdateFat goes by it.
    targetType = type;
    const u32 perBlock = FatSectsPerBlock(type), blocks = BlockCountFor(entryCount);

    u8* buf = nullptr;
    u32 bufSects = 0;
    KXRESULT r = AllocIoBuffer(fatSectors, &buf, &bufSects);
    if (r != KX_OK) return r;
    u32 pos = firstSector, held = 0;
    for (u32 bn = 0; r == KX_OK && bn < blocks; ++bn) {
        // The last block writes only the sectors left: a 10-sector FAT16 FAT goes out as 4, 4 and
        // 2.
        const u32 s = bn + 1 < blocks ? perBlock : own - bn * perBlock;
        // The buffer need not be a multiple of the block size. With 100 sectors and blocks of 8,
        // twelve blocks are held and 96 sectors are written before the thirteenth is gathered at
        // the front.
        if (held + s > bufSects) {
            r = kxLogWrite(handle, pos, buf, held);
            pos += held;
            held = 0;
        }
        if (r == KX_OK) r = GatherBlock(bn, buf + held * SECTOR_SIZE, s);
        held += s;
    }
    if (r == KX_OK && held) {
        r = kxLogWrite(handle, pos, buf, held);
        pos += held;
    }
    // Sectors the FAT has room for but its entries don't reach are written as zeros, in
    // buffer-sized pieces.
    if (r == KX_OK && fatSectors > own) {
        std::memset(buf, 0, bufSects * SECTOR_SIZE);
        for (u32 left = fatSectors - own; r == KX_OK && left;) {
            const u32 n = left < bufSects ? left : bufSects;
            r = kxLogWrite(handle, pos, buf, n);
            pos += n;
            left -= n;
        }
    }
    kxFreeMemory(&buf);
    return r;
}

KXRESULT FAT_BLOCKS::UpdateFat(u32 handle, u32 firstSector, int clearChanged) {
    const u32 own = FatSectors(targetType), blocks = BlockCountFor(entryCount);
    KXRESULT r = KX_OK;
    u32 changed = 0;
    // These FATs are rewritten whole, changed or not. Passing `own` as the room available means no
    // padding is written, and the flags are looked at only after the write succeeded.
    if (targetType != FAT_TYPE_32 || own < PARTIAL_UPDATE_FROM) {
        r = WriteFat(handle, targetType, firstSector, own);
        for (u32 bn = 0; r == KX_OK && bn < blocks; ++bn) {
            SYS_BLOCK_ENTRY* e = nullptr;
            if (FindBlock(bn, &e) != KX_OK || !(e->flags & SBE_CHANGED)) continue;
            ++changed;
            if (clearChanged) e->flags &= static_cast<u16>(~SBE_CHANGED);
        }
    } else {
        u8* buf = nullptr;
        if (kxGetMemory(UPDATE_BUFFER_SECTORS * SECTOR_SIZE, &buf) != KX_OK) return KX_ERR_NO_MEMORY;
        bool open = false;
        // While a request is open, `start` is its first block, `held` the sectors spanned so far
        // and `upToChanged` the sectors up to the end of its last changed block. Only the latter
        // are written.
        u32 start = 0, held = 0, upToChanged = 0;
        for (u32 bn = 0; r == KX_OK && bn < blocks; ++bn) {
            SYS_BLOCK_ENTRY* e = nullptr;
            r = FindBlock(bn, &e);
            if (r != KX_OK) break;
            const bool isChanged = (e->flags & SBE_CHANGED) != 0;
            if (!open && !isChanged) continue;
            if (!open) {
                open = true;
                start = bn;
                held = upToChanged = 0;
            }
            const u32 s = bn + 1 < blocks ? 8 : own - bn * 8;
            if (isChanged) {
                // The unchanged blocks since the last changed one are had only
                // now that they are written: those after the last one are not.
                for (u32 k = start + upToChanged / 8; r == KX_OK && k < bn; ++k)
                    r = GatherBlock(k, buf + (k - start) * 8 * SECTOR_SIZE, 8);
                // With blocks 3 and 6 changed, block 3 opens the request, 4 and 5 only advance
                // `held` to 24, and at 6 the loop above fills 4 and 5 at sectors 8 and 16. Block 6
                // then lands at 24 and upToChanged becomes 32.
                if (r == KX_OK) r = GatherBlock(bn, buf + held * SECTOR_SIZE, s);
                upToChanged = held + s;
                ++changed;
                if (clearChanged) e->flags &= static_cast<u16>(~SBE_CHANGED);
            }
            held += s;
            // The request is closed once another full block would not fit, which is after 12
            // blocks. The next changed block opens a new one.
            if (r == KX_OK && held + 8 > UPDATE_BUFFER_SECTORS) {
                r = kxLogWrite(handle, firstSector + start * 8, buf, upToChanged);
                open = false;
            }
        }
        if (r == KX_OK && open) r = kxLogWrite(handle, firstSector + start * 8, buf, upToChanged);
        kxFreeMemory(&buf);
    }
    if (changed)
        dprintf("Updated FAT starting at %d - %d sectors changed\n", static_cast<int>(firstSector),
                static_cast<int>(changed));
    else
        dprintf("Updated FAT starting at %d\n", static_cast<int>(firstSector));
    return r;
}
