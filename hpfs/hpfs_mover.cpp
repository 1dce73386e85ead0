// The mover's places: forbidden zones, what must leave them, the table of
// the largest free extents outside them and the byte-wise fallback when it
// runs dry, and the copy of an extent. Everything it hands out lies below
// the new end and outside every zone.
#include "hpfs/hpfs_mover.h"

#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_hotfix.h"

// Finds room for everything the mover relocates and keeps the state that decides which sectors are
// off limits. The zones and the new end are set first, then the table is reset; after that the
// disk check, run with MovingNow set, does the walk. Requests are served from a table of large
// free extents that is filled from the volume bitmap when nothing in it fits, and sector by sector
// once no extent is left. Places handed out are marked in the in-memory bitmaps at once, but reach
// the disk through UpdateBitmaps, which the callers must run.
TWO_LSNS gForbiddenZones[HPFS_MAX_ZONES];
u16 gusNumForbidden = 0;
u32 gulNewSectsOnVol = 0;
bool gMoverFixOnly = false;

namespace {

constexpr u32 LEXT_ENTRIES = 30;
// Copies move at most this many sectors at a time.
constexpr u32 COPY_MAX_SECTORS = 8192;

struct EXTENT {
    u32 length;
    u32 first;
};
// Insert fills this longest first. HPFS_NONE in the first entry's `first` means a refill found
// nothing; all zeroes means not filled yet, so the next request triggers a refill.
EXTENT Lext[LEXT_ENTRIES];
u32 gByteCursor = 0;

// Zones are inclusive at both ends. The last sector is computed in 64 bits so that first + count
// cannot wrap; count must be at least 1.
bool InZone(u32 first, u32 count) {
    const u64 last = u64{first} + count - 1;
    for (u32 i = 0; i < gusNumForbidden; ++i)
        if (first <= gForbiddenZones[i].last && last >= gForbiddenZones[i].first) return true;
    return false;
}

bool Exhausted() { return Lext[0].first == HPFS_NONE; }

// Keeps the table in descending length, with equal lengths in order of arrival. In a full table
// the last entry drops out, and an extent no longer than any entry is not taken in.
void Insert(u32 length, u32 first) {
    u32 i = 0;
    while (i < LEXT_ENTRIES && Lext[i].length >= length) ++i;
    if (i == LEXT_ENTRIES) return;
    std::memmove(&Lext[i + 1], &Lext[i], (LEXT_ENTRIES - 1 - i) * sizeof(EXTENT));
    Lext[i] = {length, first};
}

u32 NewEnd() { return gulNewSectsOnVol ? gulNewSectsOnVol : HpfsSectsOnVol(); }

// The standard places of the bitmaps of bands 1 .. bands - 1 of the new
// volume: kept clear, so nothing moved there has to move again.
bool InSpot(u32 sector, u32 count) {
    const u32 bands = HpfsBands(NewEnd());
    const u64 last = u64{sector} + count - 1;
    for (u32 j = std::max<u32>(1, sector / HPFS_BAND_SECTORS); j < bands && u64{j} * HPFS_BAND_SECTORS <= last; ++j) {
        // Even bands keep their bitmap in their first four sectors, odd bands in their last four.
        // With bands of 16384 sectors, band 1 has 32764..32767 and band 2 has 32768..32771, so the
        // two adjoin.
        const u64 spot = u64{j} * HPFS_BAND_SECTORS + ((j & 1) ? HPFS_BAND_SECTORS - 4 : 0);
        if (spot <= last && spot + 3 >= sector) return true;
    }
    return false;
}

// The comparison with the end must come first: it keeps the bitmap lookup within the new volume.
bool Usable(u32 s, u32 end) { return s < end && SectorIsFree(s) && !InZone(s, 1) && !InSpot(s, 1); }

// AllocSects' second try: from the cursor's byte up to the new end, the first
// usable free sector and the usable free sectors that follow it.
KXRESULT Fallback(u32 count, LSNRUN* out) {
    const u32 end = NewEnd();
    const u32 lastByte = (end + 7) / 8;
    for (; gByteCursor < lastByte; ++gByteCursor) {
        // A set bit is a free sector, so a zero byte has nothing to offer.
        if (!HpfsVars.bitmap[gByteCursor]) continue;
        for (u32 bit = 0; bit < 8; ++bit) {
            const u32 s = gByteCursor * 8 + bit;
            if (!Usable(s, end)) continue;
            u32 run = 1;
            while (run < count && Usable(s + run, end)) ++run;
            AllocBits(s, run);
            // The cursor stays on the byte holding the next sector, since its remaining bits may
            // be free. A run of 6 from sector 13 ends before 19, so the search resumes at byte 2,
            // sector 16.
            gByteCursor = (s + run) / 8;
            *out = {run, s};
            return KX_OK;
        }
    }
    return HPFS_ERR_NO_ROOM;
}

// Takes at most count sectors from the front of entry i, whose length must exceed pad. The skipped
// pad sectors leave the table but stay free in the bitmap. The entry keeps its slot although it is
// shorter now, so the table may no longer be in order of length.
KXRESULT TakeFrom(u32 i, u32 count, u32 pad, LSNRUN* out) {
    const u32 got = std::min(count, Lext[i].length - pad);
    *out = {got, Lext[i].first + pad};
    AllocBits(out->first, got);
    Lext[i].first += pad + got;
    Lext[i].length -= pad + got;
    return KX_OK;
}

// The best entry (the shortest that fits) for count sectors, starting on a
// 4-sector boundary when aligned; LEXT_ENTRIES when none fits.
u32 BestFit(u32 count, bool aligned, u32* pad) {
    for (u32 k = LEXT_ENTRIES; k-- > 0;) {
        // Sectors to skip to reach the boundary: an extent at 13 needs 3 and starts at 16, one at
        // 16 needs 0. The outer mask turns 4 into 0.
        const u32 p = aligned ? (4 - (Lext[k].first & 3)) & 3 : 0;
        if (Lext[k].first != HPFS_NONE && Lext[k].length >= u64{count} + p) {
            *pad = p;
            return k;
        }
    }
    return LEXT_ENTRIES;
}

}  // namespace

void ClearForbiddenZones() {
    gusNumForbidden = 0;
    std::memset(gForbiddenZones, 0, sizeof gForbiddenZones);
}

void AddToForbiddenZones(u32 first, u32 count) {
    if (count == 0) return;
    for (u32 i = 0; i < gusNumForbidden; ++i) {
        if (gForbiddenZones[i].last + 1 == first) {
            gForbiddenZones[i].last += count;
            return;
        }
        if (gForbiddenZones[i].first == first + count) {
            gForbiddenZones[i].first -= count;
            return;
        }
    }
    // One slot past the last zone stays reserved for the {0, 0} entry written below.
    if (u32{gusNumForbidden} + 1 >= HPFS_MAX_ZONES) return;
    gForbiddenZones[gusNumForbidden++] = {first, first + count - 1};
    gForbiddenZones[gusNumForbidden] = {0, 0};
}

int NeedsMoving(u32 sector, u32 count, u32 kind) {
    if (kind == 1 && count == DIRBLK_SECTORS) {
        if (InDirBand(sector)) return 0;
        if (InZone(sector, count)) return 1;
        // Set bits are free slots of the directory band. While there is one, a DIRBLK outside the
        // band moves into it even if no zone touches it.
        const bool bandHasRoom = CountSetBits(HpfsVars.dirBitmap, 0, DirBandSlots()) != 0;
        return bandHasRoom || u64{sector} + 4 >= NewEnd();
    }
    return InZone(sector, count) || InSpot(sector, count);
}

// Finds the first forbidden part of [from, end) and returns it as [*first, *stop), cut to the
// range. For 100 to 200 and a zone 150..300 the result is 150 and 200, so the caller can leave
// 100..149 in place. The outputs are untouched when it returns false.
bool NextForbidden(u32 from, u32 end, u32* first, u32* stop) {
    u64 best = end, bestEnd = end;
    auto consider = [&](u64 f, u64 l) {  // [f, l]
        if (l < from || f >= end) return;
        const u64 s = f < from ? from : f;
        if (s < best) best = s, bestEnd = l + 1 < end ? l + 1 : end;
    };
    for (u32 i = 0; i < gusNumForbidden; ++i) consider(gForbiddenZones[i].first, gForbiddenZones[i].last);
    const u32 bands = HpfsBands(NewEnd());
    for (u32 j = std::max<u32>(1, from / HPFS_BAND_SECTORS); j < bands && u64{j} * HPFS_BAND_SECTORS < end; ++j) {
        const u64 spot = u64{j} * HPFS_BAND_SECTORS + ((j & 1) ? HPFS_BAND_SECTORS - 4 : 0);
        consider(spot, spot + 3);
    }
    if (best >= end) return false;
    // Forbidden parts that touch make one.
    while (bestEnd < end && NeedsMoving(static_cast<u32>(bestEnd), 1, 0)) ++bestEnd;
    *first = static_cast<u32>(best);
    *stop = static_cast<u32>(bestEnd);
    return true;
}

void MoverTableReset() {
    std::memset(Lext, 0, sizeof Lext);
    gByteCursor = 0;
}

bool MoverTableExhausted() { return Exhausted(); }

KXRESULT GetLargestExtents(u32 h, u32* runs) {
    if (KXRESULT r = UpdateBitmaps(h)) return r;
    const u32 bytes = HpfsVars.bands * HPFS_BAND_BITMAP_BYTES;
    u8* saved = nullptr;
    if (kxGetMemory(bytes, &saved) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memcpy(saved, HpfsVars.bitmap, bytes);
    // From here until the saved copy is put back, the shared bitmap carries marks that are no real
    // allocations. An early return in between would leave them there and lose the buffer.
    MovingNow |= MOVING_MARKING;
    for (u32 i = 0; i < gusNumForbidden; ++i)
        AllocBits(gForbiddenZones[i].first, gForbiddenZones[i].last - gForbiddenZones[i].first + 1);
    for (u32 b = 0; b < HpfsVars.bands; ++b)
        if (HpfsVars.bandTable[b]) AllocBits(HpfsVars.bandTable[b], 4);
    for (u32 j = 1; j < HpfsBands(NewEnd()); ++j) AllocBits(j * HPFS_BAND_SECTORS + ((j & 1) ? HPFS_BAND_SECTORS - 4 : 0), 4);
    std::memset(Lext, 0, sizeof Lext);
    u32 count = 0;
    const u32 limit = std::min(bytes, (NewEnd() + 7) / 8);
    for (u32 i = 0; i < limit;) {
        // Only whole bytes of free sectors count, so extents start and end on multiples of 8. A
        // free run 5..24 enters as 16 sectors from 8; the ragged ends are left to Fallback.
        if (HpfsVars.bitmap[i] != 0xFF) {
            ++i;
            continue;
        }
        u32 j = i;
        while (j < limit && HpfsVars.bitmap[j] == 0xFF) ++j;
        Insert((j - i) * 8, i * 8);
        ++count;
        i = j;
    }
    MovingNow &= static_cast<u8>(~MOVING_MARKING);
    // The temporary marks go again: the image is the disk's once more.
    std::memcpy(HpfsVars.bitmap, saved, bytes);
    kxFreeMemory(&saved);
    if (Lext[0].length == 0) {
        Lext[0].first = HPFS_NONE;
        gByteCursor = 0;
    }
    if (runs) *runs = count;
    return KX_OK;
}

// May return fewer sectors than asked for, so callers must look at out->count and ask again or
// give the run back. If 100 are wanted and the longest extent has 64, they get those 64.
KXRESULT AllocSects(u32 h, u32 count, LSNRUN* out) {
    *out = {0, 0};
    if (count == 0) return HPFS_ERR_NO_ROOM;
    if (!Exhausted()) {
        u32 pad = 0, k = BestFit(count, false, &pad);
        if (k == LEXT_ENTRIES) {
            if (KXRESULT r = GetLargestExtents(h, nullptr)) return r;
            if (!Exhausted()) k = BestFit(count, false, &pad);
        }
        if (k != LEXT_ENTRIES) return TakeFrom(k, count, 0, out);
        // Nothing long enough: the longest there is, in part.
        u32 longest = 0;
        // Looks at every entry because earlier takes may have shortened the first one below
        // others.
        for (u32 i = 1; i < LEXT_ENTRIES; ++i)
            if (Lext[i].first != HPFS_NONE && Lext[i].length > Lext[longest].length) longest = i;
        if (!Exhausted() && Lext[longest].length > 0) return TakeFrom(longest, count, 0, out);
        Lext[0].first = HPFS_NONE;
        gByteCursor = 0;
    }
    return Fallback(count, out);
}

KXRESULT AllocDirblk(u32 h, LSNRUN* out) {
    const u32 slots = DirBandSlots();
    u8* map = HpfsVars.dirBitmap;
    auto take = [&](u32 slot) {
        map[slot >> 3] &= static_cast<u8>(~(1u << (slot & 7)));
        // The dirty flags go by sector of the directory bitmap: slot 5000 is in byte 625, hence
        // flag 1 with 512-byte sectors.
        HpfsVars.dirDirty[(slot >> 3) / SECTOR_SIZE] = 1;
        *out = {DIRBLK_SECTORS, DirBandFirst() + slot * DIRBLK_SECTORS};
        return KX_OK;
    };
    // The first pass takes only slots divisible by 4, the second any slot. With 1 and 8 free, 8
    // goes first.
    for (u32 byte = 0; byte * 8 < slots; ++byte) {
        if ((map[byte] & 1) && byte * 8 < slots) return take(byte * 8);
        if ((map[byte] & 0x10) && byte * 8 + 4 < slots) return take(byte * 8 + 4);
    }
    for (u32 s = 0; s < slots; ++s)
        if ((map[s >> 3] >> (s & 7)) & 1) return take(s);
    // Outside the band a DIRBLK must start on a 4-sector boundary.
    if (!Exhausted()) {
        u32 pad = 0, k = BestFit(DIRBLK_SECTORS, true, &pad);
        if (k == LEXT_ENTRIES) {
            if (KXRESULT r = GetLargestExtents(h, nullptr)) return r;
            if (!Exhausted()) k = BestFit(DIRBLK_SECTORS, true, &pad);
        }
        if (k != LEXT_ENTRIES) return TakeFrom(k, DIRBLK_SECTORS, pad, out);
    }
    const u32 end = NewEnd();
    for (u32 s = 0; s + DIRBLK_SECTORS <= end; s += DIRBLK_SECTORS) {
        if ((s & 7) == 0 && HpfsVars.bitmap[s >> 3] == 0) {
            // Together with the loop's own step this skips all 8 sectors of a full byte.
            s += 4;
            continue;
        }
        if (((HpfsVars.bitmap[s >> 3] >> (s & 7)) & 0x0F) == 0x0F && !InZone(s, DIRBLK_SECTORS) &&
            !InSpot(s, DIRBLK_SECTORS) && s + DIRBLK_SECTORS <= end) {
            AllocBits(s, DIRBLK_SECTORS);
            *out = {DIRBLK_SECTORS, s};
            return KX_OK;
        }
    }
    return HPFS_ERR_NO_ROOM;
}

// Copies in chunks limited by memory and COPY_MAX_SECTORS, halving the buffer until it can be had.
// With ample memory 20000 sectors go as 8192, 8192 and 3616. The first failed read or write ends
// the copy, leaving the target partly written.
KXRESULT CopyExtent(u32 h, u32 to, u32 from, u32 count) {
    u32 chunk = std::min<u32>({count, kxQueryCoreOpt() / 1024, COPY_MAX_SECTORS});
    if (chunk == 0) chunk = 1;
    u8* buf = nullptr;
    while (chunk && kxGetMemory(chunk * SECTOR_SIZE, &buf) != KX_OK) chunk /= 2;
    if (!buf) return KX_ERR_NO_MEMORY;
    KXRESULT r = KX_OK;
    for (u32 done = 0; done < count && r == KX_OK; done += chunk) {
        const u32 n = std::min(chunk, count - done);
        r = HotFixedRead(h, from + done, buf, n);
        if (r == KX_OK) r = kxLogWrite(h, to + done, buf, n);
    }
    kxFreeMemory(&buf);
    return r;
}

void ShowMoveError() {
    dprintf("\n  Could not finish shrinking this partition.  You must bootup OS/2\n");
    dprintf("  and run 'CHKDSK /F' on this partition.\n");
}

// The result is that of the first walk, even when the second one, which repairs the parents,
// succeeds.
KXRESULT HpfsClearRegion(partition_info_tag* pi) {
    MovingNow = MOVING_ON;
    gMoverFixOnly = false;
    KXRESULT r = kxHpfsCheckDisk(pi, nullptr);
    MovingNow = 0;
    // A walk that stopped part of the way leaves children of moved parents
    // pointing at the old places.
    if (r != KX_OK) HpfsFixParents(pi);
    return r;
}

KXRESULT HpfsFixParents(partition_info_tag* pi) {
    MovingNow = MOVING_ON;
    gMoverFixOnly = true;
    KXRESULT r = kxHpfsCheckDisk(pi, nullptr);
    if (r != KX_OK) ShowMoveError();
    gMoverFixOnly = false;
    MovingNow = 0;
    return r;
}
