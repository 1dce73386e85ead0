// The directory band of a shrink: shortened in place to its size for the
// new volume, moved whole when it still reaches the new end (every DIRBLK
// keeps its slot, and every pointer into the band follows it).
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs/hpfs_volume.h"
#include "hpfs_resize_internal.h"
#include "hpfs_shrink_internal.h"
#include "hpfs_hotfix.h"

namespace {

// The band is shortened first and only then is its last sector tested against the new end, so a
// move carries no more than the shortened band. Its state is the super sector image plus the slot
// bitmap in HpfsVars, which keep describing the old place while the blocks are copied. A move
// claims the new range, copies the used blocks and redirects their links, switches the super
// sector and frees the old range, in that order. FollowOutside patches the linked DIRBLKs that
// stay where they are.
constexpr u32 UP = HA_CONTIGUOUS | HA_ALIGN4 | HA_HINT_BOTTOM;

// A set bit means a free slot: slot 10 is bit 2 of byte 1.
bool SlotFree(u32 slot) { return (HpfsVars.dirBitmap[slot >> 3] >> (slot & 7)) & 1; }

KXRESULT WriteBandState(u32 h) {
    // The bits were cleared without marking anything dirty, so all of the bitmap is marked here.
    std::memset(HpfsVars.dirDirty, 1, sizeof HpfsVars.dirDirty);
    if (KXRESULT r = kxLogWrite(h, HPFS_SUPER_SECTOR, HpfsVars.super, 1)) return r;
    return UpdateBitmaps(h);
}

// Slots past the new size leave the band: free ones give their sectors
// back, used ones stay where they are as DIRBLKs outside the band.
KXRESULT ShortenInPlace(u32 h, u32 size) {
    const u32 first = DirBandFirst();
    const u32 oldSlots = DirBandSlots();
    for (u32 s = size / DIRBLK_SECTORS; s < oldSlots; ++s) {
        if (SlotFree(s)) FreeBits(first + s * DIRBLK_SECTORS, DIRBLK_SECTORS);
        // A cleared bit reads as in use, so a dropped slot is no longer found free.
        HpfsVars.dirBitmap[s >> 3] &= static_cast<u8>(~(1u << (s & 7)));
    }
    SuperPut(SB_DIRBAND_SECTS, size);
    SuperPut(SB_DIRBAND_LAST, first + size - 1);
    return WriteBandState(h);
}

// The place for a band of `size` below n closest to n / 2.
u32 FindPlace(u32 n, u32 size) {
    gAssign.curLow = 0;
    gAssign.curHigh = HpfsAssignQueryTop();
    u32 best = HPFS_NONE;
    u64 bestDistance = ~u64{0};
    for (;;) {
        const u32 low = gAssign.curLow;
        u32 place = 0;
        if (HpfsAssignSect(&place, size, UP & ~HA_HINT_BOTTOM) != KX_OK || u64{place} + size > n) break;
        if (place < low) break;  // the search wrapped round
        // Candidates rise, so the distance shrinks and then grows. With n = 1000 and size = 100,
        // place 300 has middle 350 and distance 150, place 480 has 30, and place 700 has 250,
        // which ends the search with 480. An equal distance ends it too, so a repeated place
        // cannot loop.
        const u64 mid = place + size / 2, distance = mid > n / 2 ? mid - n / 2 : n / 2 - mid;
        if (distance >= bestDistance) break;
        best = place;
        bestDistance = distance;
    }
    HpfsAssignReset(HpfsSectsOnVol());
    // Set after the reset, which was given the whole old volume, so later searches stay below n.
    HpfsAssignTopBoundary(n - 1);
    return best;
}

u32 Shifted(u32 sector, u32 first, u32 last, u32 delta) {
    return sector >= first && sector <= last ? sector - delta : sector;
}

// A DIRBLK outside the band (one a shortening left behind, or one placed
// there from the start) that points at a moving block or is pointed at by
// one: its pointer follows, or it would lead into the freed old band.
KXRESULT FollowOutside(u32 h, u32 outside, u32 from, u32 to, bool isParent) {
    // The number comes from disk, so alignment and range are checked before it is read as a block.
    if ((outside & 3) || outside < HPFS_SYSTEM_SECTORS || u64{outside} + DIRBLK_SECTORS > HpfsSectsOnVol())
        return HPFS_ERR_DIRBLK_PARENT;
    DIRBLK o;
    if (KXRESULT r = HotFixedRead(h, outside, o.b, DIRBLK_SECTORS)) return r;
    if (Get32(o.b, DB_SIG) != DIRBLK_SIGNATURE || Get32(o.b, DB_SELF) != outside) return HPFS_ERR_DIRBLK_PARENT;
    // A child outside has one link to change, and it must still name the old place.
    if (!isParent) {
        if (Get32(o.b, DB_PARENT) != from) return HPFS_ERR_DIRBLK_PARENT;
        Put32(o.b, DB_PARENT, to);
        return HotFixedWrite(h, outside, o.b, DIRBLK_SECTORS);
    }
    const u32 end = Get32(o.b, DB_FIRST_FREE);
    for (u32 p = DB_ENTRIES; p < end && p < DIRBLK_BYTES;) {
        u8* e = o.b + p;
        const u32 len = EntryLen(e);
        // A length of zero would never advance p, and one past the block would read beyond the
        // buffer.
        if (len < DE_MIN_LEN || p + len > DIRBLK_BYTES) return HPFS_ERR_DIRENT;
        if (EntryHasDown(e) && EntryDown(e) == from) {
            SetEntryDown(e, to);
            return HotFixedWrite(h, outside, o.b, DIRBLK_SECTORS);
        }
        // Tested after the down pointer, because the end entry can carry one too.
        if (EntryIsEnd(e)) break;
        p += len;
    }
    return HPFS_ERR_DIRBLK_PARENT;
}

}  // namespace

// The new range must be free and must not overlap the old one, since the whole old range is freed
// at the end. The slot bitmap needs no change because each block keeps its slot number.
KXRESULT MoveEntireDirband(u32 h, u32 newFirst, u32 size) {
    const u32 first = DirBandFirst(), last = DirBandLast();
    // From 1000 to 600 delta is 400 and sector 1010 becomes 610; a move up to 1200 wraps, and 1010
    // becomes 1210.
    const u32 delta = first - newFirst;  // modulo 2^32 either way
    partition_info_tag* pi = nullptr;
    if (KXRESULT r = kxQueryLogPi(h, &pi)) return r;
    BAD_SECT_LIST bad;
    {
        HPFS_VOLUME vol(pi);
        BAD_SECT_LIST* list = &bad;
        if (KXRESULT r = static_cast<KXRESULT>(vol.GetBadSectorList(&list))) return r;
    }
    AllocBits(newFirst, size);
    if (KXRESULT r = UpdateBitmaps(h)) return r;
    const u32 slots = DirBandSlots();
    DIRBLK d;
    for (u32 s = 0; s < slots; ++s) {
        if (SlotFree(s)) continue;
        const u32 at = first + s * DIRBLK_SECTORS;
        bool hasBad = false;
        for (u32 i = 0; i < DIRBLK_SECTORS; ++i) hasBad = hasBad || bad.IsSectInBadList(at + i);
        // A used slot with a bad sector is not copied, and its bit stays as it is.
        if (hasBad) continue;
        if (KXRESULT r = HotFixedRead(h, at, d.b, DIRBLK_SECTORS)) return r;
        Put32(d.b, DB_SELF, at - delta);
        // A top block's parent is an fnode, which points back through its first allocation entry;
        // other blocks have a DIRBLK as parent.
        if (Get32(d.b, DB_CHANGE) & DBC_TOP) {
            FNODE f;
            const u32 fn = Get32(d.b, DB_PARENT);
            if (fn < HPFS_SYSTEM_SECTORS || fn >= HpfsSectsOnVol()) return HPFS_ERR_DIRBLK_PARENT;
            if (KXRESULT r = HotFixedRead(h, fn, f.b, 1)) return r;
            if (Get32(f.b, FN_SIG) != FNODE_SIGNATURE) {
                dprintf("Parent of dirblk is not an fnode\n");
                return HPFS_ERR_DIRBLK_PARENT;
            }
            u8* top = FnodeAlblk(&f).Entry(0) + 8;
            Put32(top, 0, Shifted(Get32(top, 0), first, last, delta));
            if (KXRESULT r = HotFixedWrite(h, fn, f.b, 1)) return r;
        } else {
            const u32 parent = Get32(d.b, DB_PARENT);
            // A parent inside the band moves by the same delta and fixes its own down pointer when
            // its turn comes.
            if (parent >= first && parent <= last) Put32(d.b, DB_PARENT, parent - delta);
            else if (KXRESULT r = FollowOutside(h, parent, at, at - delta, true)) return r;
        }
        const u32 end = Get32(d.b, DB_FIRST_FREE);
        for (u32 p = DB_ENTRIES; p < end && p < DIRBLK_BYTES;) {
            u8* e = d.b + p;
            const u32 len = EntryLen(e);
            if (len < DE_MIN_LEN || p + len > DIRBLK_BYTES) return HPFS_ERR_DIRENT;
            if (EntryHasDown(e)) {
                const u32 child = EntryDown(e);
                if (child >= first && child <= last) SetEntryDown(e, child - delta);
                else if (KXRESULT r = FollowOutside(h, child, at, at - delta, false)) return r;
            }
            if (EntryIsEnd(e)) break;
            p += len;
        }
        if (KXRESULT r = HotFixedWrite(h, at - delta, d.b, DIRBLK_SECTORS)) return r;
    }
    SuperPut(SB_DIRBAND_FIRST, newFirst);
    SuperPut(SB_DIRBAND_LAST, newFirst + size - 1);
    SuperPut(SB_DIRBAND_SECTS, size);
    // Written only after every copy has succeeded, so the super sector does not name a half-filled
    // band.
    if (KXRESULT r = kxLogWrite(h, HPFS_SUPER_SECTOR, HpfsVars.super, 1)) return r;
    FreeBits(first, last - first + 1);
    // FreeBits released the bad sectors along with the rest, so they are claimed again before the
    // bitmaps are written.
    for (u32 i = 0; i < bad.GetCount(); ++i)
        if (bad[i] >= first && bad[i] <= last) AllocBits(bad[i], 1);
    return UpdateBitmaps(h);
}

KXRESULT ShrinkAdjustDirband(u32 h, u32 n, u32* unplaced) {
    const u32 want = HpfsDirBandSize(n);
    if (DirBandFirst() + want - 1 < DirBandLast())
        if (KXRESULT r = ShortenInPlace(h, want)) return r;
    if (DirBandLast() >= n) {
        // Read after the shortening, so it is the reduced size.
        const u32 size = SuperGet(SB_DIRBAND_SECTS);
        const u32 place = FindPlace(n, size);
        if (place == HPFS_NONE) {
            *unplaced += size;
            // Not an error: the count alone tells the caller that the band found no place.
            return KX_OK;
        }
        if (KXRESULT r = MoveEntireDirband(h, place, size)) return r;
    }
    return KX_OK;
}
