// HPFS_VOLUME. Bitmap sectors come from the bitmap list and are used only
// when they are a band bitmap's place (aligned, inside the volume, past the
// system sectors); bad-sector chains are followed no further than their
// count allows. Both go through the hot-fix map, as drivers read them.
#include "hpfs/hpfs_volume.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/restartflags.h"
#include "fat/fat_serial.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_hotfix.h"

namespace {

constexpr u16 REBOOT_OP_HPFS_MOVE = 8;

// One block of the bad-sector chain: the first four bytes link to the next block, the sector
// numbers follow from byte 4. It is allocated with kxGetMemory rather than kept on the stack.
struct BLOCK {
    u8 b[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE];
};

u32 Checksum(const u8* data) {
    u32 sum = 0;
    HpfsComputeChksum(&sum, data, SECTOR_SIZE);
    return sum;
}

}  // namespace

// A constructor has no result to return, so read_ records that both sectors were loaded and Init
// turns anything less into an error.
HPFS_VOLUME::HPFS_VOLUME(partition_info_tag* pi) : VOLUME_BASE(pi) {
    if (handle == VOL_NO_HANDLE) return;
    if (kxLogRead(handle, HPFS_SUPER_SECTOR, super_, 1) == KX_OK &&
        kxLogRead(handle, HPFS_SPARE_SECTOR, spare_, 1) == KX_OK)
        read_ = true;
}

u32 HPFS_VOLUME::Sects() const { return Get32(super_, SB_SECTS); }

// Run this before the other methods: they take Sects() from the superblock copy as their bound,
// and here it is checked against the partition.
int HPFS_VOLUME::Init() {
    if (int r = VOLUME_BASE::Init()) return r;
    if (!read_ || Get32(super_, SB_SIG1) != SB_SIGNATURE1 || Get32(super_, SB_SIG2) != SB_SIGNATURE2 ||
        Get32(spare_, SP_SIG1) != SP_SIGNATURE1 || Sects() < HPFS_SYSTEM_SECTORS || !partition ||
        Sects() > partition->sectorCount)
        return HPFS_ERR_SUPER;
    return KX_OK;
}

// The list is an array of 32-bit sector numbers, one per band. With 512-byte sectors, band 130 has
// byte offset 520, so its entry is at offset 8 of the list's second sector. On failure *sector
// stays 0.
int HPFS_VOLUME::BandBitmapSector(u32 band, u32* sector) {
    *sector = 0;
    const u32 list = Get32(super_, SB_BITMAP_LIST);
    const u32 entry = band * 4;
    const u32 listSect = list + entry / SECTOR_SIZE;
    if (list < HPFS_SYSTEM_SECTORS || u64{listSect} + 1 > Sects()) return HPFS_ERR_SYSTEM_READ;
    u8 buf[SECTOR_SIZE];
    if (int r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), listSect, buf, 1))) return r;
    const u32 at = Get32(buf, entry % SECTOR_SIZE);
    // A band bitmap starts on a multiple of 4 and takes four sectors, all of which must end inside
    // the volume.
    if (at < HPFS_SYSTEM_SECTORS || (at & 3) || u64{at} + 4 > Sects()) return HPFS_ERR_SYSTEM_READ;
    *sector = at;
    return KX_OK;
}

// A set bit means free, so marking as used clears bits. A range running past the volume is cut at
// its end, but one starting there is an error. Each band is written before the next is read, so a
// failure midway leaves the earlier bands changed.
int HPFS_VOLUME::MarkSectors(u32 first, u32 count, int used) {
    const u32 n = Sects();
    if (first >= n) return static_cast<int>(HPFS_ERR_RANGE);
    if (u64{first} + count > n) count = n - first;
    u8 map[HPFS_BAND_BITMAP_BYTES];
    while (count) {
        const u32 band = first / HPFS_BAND_SECTORS, bit = first % HPFS_BAND_SECTORS;
        // Splits the range at band borders: with bands of 16384 sectors, 10 sectors from 16380
        // become 4 in band 0 and 6 in band 1.
        const u32 inBand = HPFS_BAND_SECTORS - bit < count ? HPFS_BAND_SECTORS - bit : count;
        u32 at = 0;
        if (int r = BandBitmapSector(band, &at)) return r;
        if (int r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), at, map, 4))) return r;
        for (u32 b = bit; b < bit + inBand; ++b) {
            const u8 m = static_cast<u8>(1u << (b & 7));
            map[b >> 3] = used ? (map[b >> 3] & ~m) : (map[b >> 3] | m);
        }
        if (int r = static_cast<int>(WriteThroughMap(handle, spare_, Sects(), at, map, 4))) return r;
        first += inBand;
        count -= inBand;
    }
    return KX_OK;
}

// First fit from the start of the volume. The run is not marked, so the caller must do that before
// searching again. Runs are not joined across bands, and *out is left alone when nothing fits.
int HPFS_VOLUME::FindFreeSectors(u32* out, u32 count) {
    if (count == 0) return static_cast<int>(HPFS_ERR_NO_SECTOR);
    const u32 n = Sects();
    u8 map[HPFS_BAND_BITMAP_BYTES];
    for (u32 band = 0; u64{band} * HPFS_BAND_SECTORS < n; ++band) {
        u32 at = 0;
        if (int r = BandBitmapSector(band, &at)) return r;
        if (int r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), at, map, 4))) return r;
        const u32 base = band * HPFS_BAND_SECTORS;
        const u32 bits = n - base < HPFS_BAND_SECTORS ? n - base : HPFS_BAND_SECTORS;
        u32 run = 0, start = 0;
        // Whole bytes only: where 1003 bits remain in the last band, the search ends after 1000.
        for (u32 byte = 0; byte < bits / 8; ++byte) {
            // Eight used sectors are passed over at once, but they still end the run that came
            // before.
            if (!map[byte]) {
                run = 0;
                continue;
            }
            for (u32 b = 0; b < 8; ++b) {
                if (!((map[byte] >> b) & 1)) {
                    run = 0;
                    continue;
                }
                if (run++ == 0) start = base + byte * 8 + b;
                if (run == count) {
                    *out = start;
                    return KX_OK;
                }
            }
        }
    }
    return static_cast<int>(HPFS_ERR_NO_SECTOR);
}

// Builds a map with one bit per sector, set where data must be moved, the reverse of the disk's
// free bits. The volume keeps the map in stateMap and the caller only borrows it. The unnamed
// argument is ignored and blocks2 may be null.
int HPFS_VOLUME::GenerateBitmap(STATE_MAP** map, u32* blockSize, u32* blocks, u32, u32* blocks2) {
    if (!map || !blockSize || !blocks) return KX_ERR_BAD_ARGUMENT;
    *map = nullptr;
    const u32 n = Sects();
    STATE_MAP* m = new (std::nothrow) STATE_MAP;
    if (!m || m->Init(n, 0) != KX_OK) {
        delete m;
        return KX_ERR_NO_MEMORY;
    }
    u8 bits[HPFS_BAND_BITMAP_BYTES];
    int r = KX_OK;
    for (u32 band = 0; r == KX_OK && u64{band} * HPFS_BAND_SECTORS < n; ++band) {
        u32 at = 0;
        r = BandBitmapSector(band, &at);
        if (r == KX_OK) r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), at, bits, 4));
        for (u32 byte = 0; r == KX_OK && byte < HPFS_BAND_BITMAP_BYTES; ++byte) {
            // The new map starts clear, so eight free sectors need no work.
            if (bits[byte] == 0xFF) continue;
            const u32 s = band * HPFS_BAND_SECTORS + byte * 8;
            if (bits[byte] == 0) {
                m->SetRange(s, 8);
                continue;
            }
            for (u32 b = 0; b < 8; ++b)
                if (!((bits[byte] >> b) & 1)) m->Set(s + b);
        }
    }
    BAD_SECT_LIST bad;
    if (r == KX_OK) r = ReadChain(&bad, 0, 0xFFFFFFFFu, false);
    // Bad sectors are marked used in the volume's bitmap but hold nothing to move, so they are
    // taken out again.
    for (u32 i = 0; r == KX_OK && i < bad.GetCount(); ++i) m->Clear(bad[i]);
    if (r != KX_OK) {
        delete m;
        return r;
    }
    // The earlier map is dropped only once the new one is complete; a failure above leaves it in
    // place.
    DropStateMap();
    stateMap = m;
    *map = m;
    *blockSize = 1;
    *blocks = n;
    if (blocks2) *blocks2 = n;
    return KX_OK;
}

// Appends the chain's sectors to the list. With absolute set they become disk sectors, kept if
// within low to high inclusive: sector 1000 of a partition starting at 63 becomes 1063. Otherwise
// they stay relative to the volume and the limits are unused. After an error the list may hold
// part of the chain.
int HPFS_VOLUME::ReadChain(BAD_SECT_LIST* list, u32 low, u32 high, bool absolute) {
    const u32 count = Get32(super_, SB_BAD_COUNT);
    if (count == 0) return KX_OK;
    if (count > Sects()) return static_cast<int>(HPFS_ERR_BAD_LIST);
    const u32 base = partition ? partition->startSector : 0;
    BLOCK* block = nullptr;
    if (kxGetMemory(sizeof(BLOCK), &block) != KX_OK) return KX_ERR_NO_MEMORY;
    u32 at = Get32(super_, SB_BAD_LIST), left = count;
    int r = KX_OK;
    std::vector<u32> seen;
    for (u32 blocks = 0; left && r == KX_OK; ++blocks) {
        // A block met again, or a place no block can have, is a broken list.
        const bool again = std::find(seen.begin(), seen.end(), at) != seen.end();
        // The count also limits the blocks: if a block held 511 entries, a count of 1000 would
        // allow two.
        if (again || at < HPFS_SYSTEM_SECTORS || u64{at} + 4 > Sects() || blocks > count / HPFS_BAD_PER_BLOCK) {
            r = static_cast<int>(HPFS_ERR_BAD_LIST);
            break;
        }
        seen.push_back(at);
        r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), at, block->b, 4));
        const u32 take = left < HPFS_BAD_PER_BLOCK ? left : HPFS_BAD_PER_BLOCK;
        for (u32 i = 0; r == KX_OK && i < take; ++i) {
            const u32 s = Get32(block->b, 4 + i * 4);
            if (s < HPFS_SYSTEM_SECTORS || s >= Sects()) {
                r = static_cast<int>(HPFS_ERR_BAD_LIST);
                break;
            }
            // Added in 64 bits so that the sum can't wrap before it is compared with the limits.
            const u64 abs = u64{s} + base;
            if (absolute && (abs < low || abs > high)) continue;
            r = list->AddSectToList(absolute ? static_cast<u32>(abs) : s);
        }
        left -= take;
        // After the last block left is 0, so whatever link it holds is not followed.
        at = Get32(block->b, 0);
    }
    kxFreeMemory(&block);
    return r;
}

// The caller supplies the list object; it is filled, not replaced.
int HPFS_VOLUME::GetBadSectorList(BAD_SECT_LIST** list) {
    if (!list || !*list) return KX_ERR_BAD_ARGUMENT;
    return ReadChain(*list, 0, 0xFFFFFFFFu, false);
}

int HPFS_VOLUME::GetBadSectors(BAD_SECT_LIST* list, u32 low, u32 high) { return ReadChain(list, low, high, true); }

// The order matters: the superblock's checksum is stored in the spare block and so must be in
// place before the spare block's own is computed, which is done with its own field at 0. Change
// super_ before calling.
int HPFS_VOLUME::WriteSuperAndSpare() {
    Put32(spare_, SP_SUPER_CHKSUM, Checksum(super_));
    Put32(spare_, SP_SPARE_CHKSUM, 0);
    Put32(spare_, SP_SPARE_CHKSUM, Checksum(spare_));
    if (int r = static_cast<int>(kxLogWrite(handle, HPFS_SUPER_SECTOR, super_, 1))) return r;
    return static_cast<int>(kxLogWrite(handle, HPFS_SPARE_SECTOR, spare_, 1));
}

// Takes volume-relative sectors. Those past the end, already in the chain or repeated in the list
// are dropped, and nothing is written if none remain. The count in the superblock goes last, so
// until then readers stop at the old entries.
int HPFS_VOLUME::AddBadSectors(BAD_SECT_LIST* list) {
    if (!list) return KX_ERR_BAD_ARGUMENT;
    BAD_SECT_LIST known;
    if (int r = ReadChain(&known, 0, 0xFFFFFFFFu, false)) return r;
    BAD_SECT_LIST fresh;
    for (u32 i = 0; i < list->GetCount(); ++i)
        if ((*list)[i] < Sects() && !known.IsSectInBadList((*list)[i]) && !fresh.IsSectInBadList((*list)[i]))
            if (int r = fresh.AddSectToList((*list)[i])) return r;
    if (fresh.GetCount() == 0) return KX_OK;
    fresh.SortBadSects();
    BLOCK* block = nullptr;
    if (kxGetMemory(sizeof(BLOCK), &block) != KX_OK) return KX_ERR_NO_MEMORY;
    u32 count = Get32(super_, SB_BAD_COUNT), at = Get32(super_, SB_BAD_LIST), inLast = count;
    int r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), at, block->b, 4));
    // Walks to the last block, leaving in inLast the slots used there. A full last block is not
    // stepped past: with 511 per block, a count of 1022 stops at the second block with inLast 511.
    // A count of 0 stays at the first block.
    for (u32 steps = 0; r == KX_OK && inLast > HPFS_BAD_PER_BLOCK; ++steps) {
        at = Get32(block->b, 0);
        if (at < HPFS_SYSTEM_SECTORS || u64{at} + 4 > Sects() || steps > count / HPFS_BAD_PER_BLOCK) {
            r = static_cast<int>(HPFS_ERR_BAD_LIST);
            break;
        }
        r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), at, block->b, 4));
        inLast -= HPFS_BAD_PER_BLOCK;
    }
    for (u32 i = 0; r == KX_OK && i < fresh.GetCount(); ++i) {
        if (inLast == HPFS_BAD_PER_BLOCK) {
            u32 next = 0;
            r = FindFreeSectors(&next, 4);
            // Marked at once, or the next search would return the same four sectors.
            if (r == KX_OK) r = MarkAsUsed(next, 4);
            if (r != KX_OK) break;
            Put32(block->b, 0, next);
            // The full block goes out with its new link before the buffer is cleared for reuse as
            // the next block; at must still name the old place here.
            r = static_cast<int>(WriteThroughMap(handle, spare_, Sects(), at, block->b, 4));
            std::memset(block->b, 0, sizeof block->b);
            at = next;
            inLast = 0;
        }
        Put32(block->b, 4 + inLast * 4, fresh[i]);
        ++inLast;
        ++count;
        if (r == KX_OK) r = MarkAsUsed(fresh[i], 1);
    }
    // The loop writes a block only when it is full and another is needed, so the last one is still
    // in memory.
    if (r == KX_OK) r = static_cast<int>(WriteThroughMap(handle, spare_, Sects(), at, block->b, 4));
    if (r == KX_OK) {
        Put32(super_, SB_BAD_COUNT, count);
        r = WriteSuperAndSpare();
    }
    kxFreeMemory(&block);
    return r;
}

// Frees the listed sectors and the chain's blocks except the first, which stays allocated and
// empty as the place AddBadSectors starts from. The superblock's count becomes 0 only after the
// whole chain has been handled.
int HPFS_VOLUME::ClearBadSectors() {
    u32 count = Get32(super_, SB_BAD_COUNT);
    if (count == 0) return KX_OK;
    if (count > Sects()) return static_cast<int>(HPFS_ERR_BAD_LIST);
    BLOCK* block = nullptr;
    if (kxGetMemory(sizeof(BLOCK), &block) != KX_OK) return KX_ERR_NO_MEMORY;
    const u32 first = Get32(super_, SB_BAD_LIST);
    u32 at = first;
    int r = KX_OK;
    for (u32 blocks = 0; r == KX_OK && count; ++blocks) {
        // The limit uses the superblock's count, since the local one shrinks with each block.
        if (at < HPFS_SYSTEM_SECTORS || u64{at} + 4 > Sects() || blocks > Get32(super_, SB_BAD_COUNT) / HPFS_BAD_PER_BLOCK) {
            r = static_cast<int>(HPFS_ERR_BAD_LIST);
            break;
        }
        r = static_cast<int>(ReadThroughMap(handle, spare_, Sects(), at, block->b, 4));
        // Only the slots the count fills: the rest hold 0, which is the boot
        // sector, never a bad sector to free.
        const u32 take = count < HPFS_BAD_PER_BLOCK ? count : HPFS_BAD_PER_BLOCK;
        for (u32 i = 0; r == KX_OK && i < take; ++i) {
            const u32 s = Get32(block->b, 4 + i * 4);
            if (s >= HPFS_SYSTEM_SECTORS && s < Sects()) r = MarkAsFree(s, 1);
        }
        count -= take;
        // The link must be taken before the buffer is wiped, or the rest of the chain would be
        // lost.
        const u32 next = Get32(block->b, 0);
        std::memset(block->b, 0, sizeof block->b);
        if (r == KX_OK) r = static_cast<int>(WriteThroughMap(handle, spare_, Sects(), at, block->b, 4));
        if (r == KX_OK && at != first) r = MarkAsFree(at, 4);
        at = next;
    }
    kxFreeMemory(&block);
    if (r != KX_OK) return r;
    Put32(super_, SB_BAD_COUNT, 0);
    return WriteSuperAndSpare();
}

// Prepares a move: builds the map of used sectors and, if the target is on the same disk, adds the
// known bad sectors in the overlap to the list as disk sectors. It fails if a used sector would
// land on a listed one.
int HPFS_VOLUME::BeginMove(STATE_MAP** map, BAD_SECT_LIST* list, partition_info_tag* target, u32* blockSize,
                           u32* blocks) {
    if (int r = GenerateBitmap(map, blockSize, blocks, 0, nullptr)) return r;
    if (target && list && partition && target->disk == partition->disk) {
        const u32 s = partition->startSector, t = target->startSector;
        // With 2000 sectors each, a source at 1000 and a target at 1500 overlap in 1500 to 2999. A
        // target at 4000 gives first above last, so nothing is looked up.
        const u64 first = s < t ? t : s;
        const u64 last = s < t ? u64{s} + target->sectorCount - 1 : u64{t} + partition->sectorCount - 1;
        if (first < last)
            if (int r = GetBadSectors(list, static_cast<u32>(first), static_cast<u32>(last))) return r;
    }
    for (u32 i = 0; target && list && i < list->GetCount(); ++i) {
        // The sector's position within the target is also the index of the source sector that
        // would land there: disk sector 1700 with a target at 1500 tests bit 200.
        const u64 rel = u64{(*list)[i]} - target->startSector;
        if ((*list)[i] >= target->startSector && rel < (*map)->GetSize() && (*map)->IsSet(static_cast<u32>(rel))) {
            // The map goes away with the failure, so the caller's pointer is cleared too.
            DropStateMap();
            *map = nullptr;
            return KX_ERR_BAD_SECTOR_IN_AREA;
        }
    }
    return KX_OK;
}

// The old chain describes the former place, so it is emptied and rebuilt from the list of disk
// sectors. These are made relative to partition->startSector, which must already be the new start;
// sectors before it are skipped. The reboot check runs even after an error.
int HPFS_VOLUME::EndMove(BAD_SECT_LIST* list) {
    int r = ClearBadSectors();
    if (r == KX_OK && list && list->GetCount()) {
        BAD_SECT_LIST rel;
        for (u32 i = 0; r == KX_OK && i < list->GetCount(); ++i)
            if ((*list)[i] >= partition->startSector) r = rel.AddSectToList((*list)[i] - partition->startSector);
        if (r == KX_OK) r = AddBadSectors(&rel);
    }
    kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_HPFS_MOVE, partition);
    return r;
}

// Serial 0 asks for a generated one. The partition's copy changes only after the boot sector is
// written, so the two agree if the write fails.
int HPFS_VOLUME::AssignSerialNumber(u32 serial) {
    if (serial == 0) serial = GimmeUniqueID();
    u8 boot[SECTOR_SIZE];
    if (int r = static_cast<int>(kxLogRead(handle, 0, boot, 1))) return r;
    Put32(boot, HB_SERIAL, serial);
    if (int r = static_cast<int>(kxLogWrite(handle, 0, boot, 1))) return r;
    if (partition) partition->serialNumber = serial;
    return KX_OK;
}

// The buffer needs HB_LABEL_LEN + 1 bytes. It holds an empty string if the read fails, and any
// padding in the field is kept.
int HPFS_VOLUME::GetVolLabel(char* label) {
    if (!label) return KX_ERR_BAD_ARGUMENT;
    label[0] = 0;
    u8 boot[SECTOR_SIZE];
    if (int r = static_cast<int>(kxLogRead(handle, 0, boot, 1))) return r;
    std::memcpy(label, boot + HB_LABEL, HB_LABEL_LEN);
    label[HB_LABEL_LEN] = 0;
    return KX_OK;
}

int HPFS_VOLUME::SetDriveGeometry(u16 heads, u16 sectorsPerTrack) {
    u8 boot[SECTOR_SIZE];
    if (int r = static_cast<int>(kxLogRead(handle, 0, boot, 1))) return r;
    // The boot sector holds sectors per track before heads, the reverse of the argument order.
    Put16(boot, 24, sectorsPerTrack);
    Put16(boot, 26, heads);
    return static_cast<int>(kxLogWrite(handle, 0, boot, 1));
}
