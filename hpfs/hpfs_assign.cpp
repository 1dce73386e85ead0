// The two-cursor search. Upward runs start at the bottom cursor (its whole
// byte without alignment, its next 4-sector boundary with it); downward runs
// end at the last sector of the top cursor's byte. A search that finds
// nothing tries once more over the whole region before giving up.
#include "hpfs/hpfs_assign.h"

#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"

// The cursors shared by all the searches below. top is the last sector that may be handed out,
// itself included, and the cursors carry over from one call to the next.
HPFS_ASSIGN_STATE gAssign{};

namespace {

// Cursors closer than this many sectors count as having met, and one of them is sent back to its
// end of the region.
constexpr u32 CURSOR_GAP = 16;

// A set bit means free. Sector 11 is bit 3 of byte 1.
bool Free(u32 s) { return (HpfsVars.bitmap[s >> 3] >> (s & 7)) & 1; }

u32 RoundUp4(u32 s) { return (s + 3) & ~3u; }

// The first free sector in [from, limit], skipping used bytes whole.
u32 NextFree(u32 from, u32 limit) {
    u32 s = from;
    while (s <= limit) {
        // Only at a byte boundary does a zero byte prove the next eight sectors used. The jump may
        // pass limit, which the loop condition then catches.
        if ((s & 7) == 0 && HpfsVars.bitmap[s >> 3] == 0) {
            s += 8;
            continue;
        }
        if (Free(s)) return s;
        ++s;
    }
    return HPFS_NONE;
}

// The last free sector in [limit, from], going down.
u32 PrevFree(u32 from, u32 limit) {
    // Signed and wider than a sector number, so stepping below sector 0 ends the loop instead of
    // wrapping round.
    s64 s = from;
    while (s >= limit) {
        if ((s & 7) == 7 && HpfsVars.bitmap[s >> 3] == 0) {
            s -= 8;
            continue;
        }
        if (Free(static_cast<u32>(s))) return static_cast<u32>(s);
        --s;
    }
    return HPFS_NONE;
}

// The first used sector of [first, first + count), or HPFS_NONE.
u32 FirstUsed(u32 first, u32 count) {
    for (u32 s = first; s < first + count; ++s) {
        // A byte is skipped only when it lies wholly inside the range; the 7 and the loop's own
        // step make 8.
        if ((s & 7) == 0 && s + 8 <= first + count && HpfsVars.bitmap[s >> 3] == 0xFF) {
            s += 7;
            continue;
        }
        if (!Free(s)) return s;
    }
    return HPFS_NONE;
}

bool SearchUp(u32 count, u32 flags, u32* first, u32* last) {
    const u32 limit = gAssign.top;
    const bool align = flags & HA_ALIGN4;
    // With curLow at 21 the search starts at 16, or at 24 when aligned. Starting below the cursor
    // lets free sectors left in its byte be used.
    u32 s = align ? RoundUp4(gAssign.curLow) : gAssign.curLow & ~7u;
    // Without HA_CONTIGUOUS the result is a span holding count free sectors, with used ones
    // possibly between them: if 8, 9 and 12 are free, a count of 3 gives first 8 and last 12.
    if (!(flags & HA_CONTIGUOUS) && count > 1) {
        u32 f = NextFree(s, limit), got = 0, at = f;
        if (f == HPFS_NONE) return false;
        for (u32 x = f; x != HPFS_NONE; x = NextFree(x + 1, limit)) {
            at = x;
            if (++got == count) break;
        }
        if (got < count) return false;
        *first = f;
        *last = at;
        return true;
    }
    while (s <= limit) {
        s = NextFree(s, limit);
        if (s == HPFS_NONE) return false;
        if (align && (s & 3)) {
            s = RoundUp4(s);
            continue;
        }
        // Widened so that the sum cannot wrap. s only grows, so once a run passes limit no later
        // one fits.
        if (u64{s} + count - 1 > limit) return false;
        const u32 used = FirstUsed(s, count);
        if (used == HPFS_NONE) {
            *first = s;
            *last = s + count - 1;
            return true;
        }
        // A start from s up to the used sector would still cover it, so the search resumes behind
        // it: with 10 used, at 11, or at 12 when aligned.
        s = align ? RoundUp4(used + 1) : used + 1;
    }
    return false;
}

bool SearchDown(u32 count, u32 flags, u32* first, u32* last) {
    const bool align = flags & HA_ALIGN4;
    // Rounds up to the end of the cursor's byte, 21 to 23, but not beyond top.
    u32 t = gAssign.curHigh | 7u;
    if (t > gAssign.top) t = gAssign.top;
    if (!(flags & HA_CONTIGUOUS) && count > 1) {
        u32 l = PrevFree(t, 0), got = 0, at = l;
        if (l == HPFS_NONE) return false;
        // Sector 0 ends the walk, because x - 1 would wrap there.
        for (u32 x = l; x != HPFS_NONE; x = x ? PrevFree(x - 1, 0) : HPFS_NONE) {
            at = x;
            if (++got == count) break;
        }
        if (got < count) return false;
        *first = at;
        *last = l;
        return true;
    }
    for (;;) {
        u32 l = PrevFree(t, 0);
        if (l == HPFS_NONE || l + 1 < count) return false;
        u32 f = l - count + 1;
        if (align && (f & 3)) {
            // The run's first sector must fall on a boundary: end lower.
            const u32 down = f & 3;
            if (f < down) return false;
            // For example, l = 21 and count = 4 give f = 18 and down = 2; the next try ends at 19
            // or lower, and a run ending at 19 starts at 16.
            t = l - down;
            continue;
        }
        const u32 used = FirstUsed(f, count);
        if (used == HPFS_NONE) {
            *first = f;
            *last = l;
            return true;
        }
        // There is nothing below sector 0, and used - 1 would wrap.
        if (used == 0) return false;
        t = used - 1;
    }
}

}  // namespace

// sectors must not be 0, as the last sector is taken as sectors - 1. The directory block position
// is left alone; only HpfsAssignInit starts that again.
void HpfsAssignReset(u32 sectors) {
    gAssign.curLow = HPFS_SYSTEM_SECTORS;
    gAssign.curHigh = sectors - 1;
    gAssign.nextFnode = HPFS_SYSTEM_SECTORS;
    HpfsAssignTopBoundary(sectors - 1);
}

void HpfsAssignInit(u32 sectors) {
    HpfsAssignReset(sectors);
    gAssign.dirblkInit = false;
    const u64 end = u64{HpfsVars.bands} * HPFS_BAND_SECTORS;
    // The bitmap covers whole bands, so the bits behind the volume's end are marked used. Bands
    // covering 32768 sectors on a volume of 30000 leave 2768 such bits.
    if (end > sectors) AllocBits(sectors, static_cast<u32>(end - sectors));
}

// Lowering the boundary pulls curHigh down with it; raising it leaves curHigh where it was.
void HpfsAssignTopBoundary(u32 sector) {
    gAssign.top = sector;
    if (gAssign.curHigh > sector) gAssign.curHigh = sector;
    if (gAssign.curHigh < u64{gAssign.curLow} + CURSOR_GAP) gAssign.curLow = 0;
}

u32 HpfsAssignQueryTop() { return gAssign.top; }

void HpfsAssignSuggest(u32 sector, u32 flags) {
    if (sector <= gAssign.top) {
        if (flags & HA_DOWN) {
            gAssign.curHigh = sector;
        } else {
            gAssign.curLow = sector;
            // An upward suggestion close to curHigh moves curHigh away and returns early, since
            // the check at the end would otherwise replace the suggested curLow with 0.
            if (u64{sector} + CURSOR_GAP >= gAssign.curHigh) {
                gAssign.curHigh = gAssign.top;
                return;
            }
        }
    } else if (flags & HA_DOWN) {
        gAssign.curHigh = gAssign.top;
    }
    if (u64{gAssign.curLow} + CURSOR_GAP >= gAssign.curHigh) gAssign.curLow = 0;
}

KXRESULT HpfsAssignSect(u32* out, u32 count, u32 flags) {
    // On every failure *out stays unwritten.
    if (count == 0 || !HpfsVars.bitmap) return HPFS_ERR_NO_ROOM;
    if (count == 1) flags &= ~HA_CONTIGUOUS;
    const bool down = flags & HA_DOWN;
    u32 first = 0, last = 0;
    bool found = down ? SearchDown(count, flags, &first, &last) : SearchUp(count, flags, &first, &last);
    if (!found) {
        // The cursors may have passed free sectors, so the second try covers everything from 0 to
        // top. If it fails too, they stay at those ends.
        gAssign.curLow = 0;
        gAssign.curHigh = gAssign.top;
        found = down ? SearchDown(count, flags, &first, &last) : SearchUp(count, flags, &first, &last);
    }
    if (!found || last > gAssign.top) return HPFS_ERR_NO_ROOM;
    if (flags & HA_MARK) {
        if (flags & HA_CONTIGUOUS) {
            AllocBits(first, count);
        } else {
            // Used sectors inside the span are passed over, and marking stops after count. The
            // caller receives only the first sector and cannot take the rest to follow on
            // directly.
            u32 marked = 0;
            for (u32 s = first; s <= last && marked < count; ++s)
                if (Free(s)) AllocBits(s, 1), ++marked;
        }
    }
    // The cursor moves past the result even when HA_MARK did not reserve it.
    if (down)
        gAssign.curHigh = first ? first - 1 : 0;
    else
        gAssign.curLow = last + 1;
    *out = first;
    return KX_OK;
}

KXRESULT HpfsAssignDirblk(u32* sector) {
    if (!gAssign.dirblkInit) {
        gAssign.nextDirblk = DirBandFirst();
        gAssign.dirblkOffset = 0;
        gAssign.dirblkInit = true;
    }
    const u32 slots = DirBandSlots();
    // Only free slots: a band that already holds blocks keeps them.
    while (gAssign.dirblkOffset < slots) {
        // Slot number and sector advance together even over a used slot, so that at always belongs
        // to slot. Slots already passed are not tried again until HpfsAssignInit.
        const u32 slot = gAssign.dirblkOffset++;
        const u32 at = gAssign.nextDirblk;
        gAssign.nextDirblk += DIRBLK_SECTORS;
        const u8 bit = static_cast<u8>(1u << (slot & 7));
        if (!(HpfsVars.dirBitmap[slot >> 3] & bit)) continue;
        HpfsVars.dirBitmap[slot >> 3] &= static_cast<u8>(~bit);
        // One dirty flag stands for one sector of the bitmap: with 512-byte sectors, slot 5000 is
        // in byte 625 and so sets flag 1.
        HpfsVars.dirDirty[(slot >> 3) / SECTOR_SIZE] = 1;
        *sector = at;
        return KX_OK;
    }
    // With the band used up, the block comes from the general sectors, aligned and searched
    // upward.
    return HpfsAssignSect(sector, DIRBLK_SECTORS, HA_UP_ALIGNED);
}

KXRESULT HpfsAssignFnode(u32* sector) {
    const u32 low = gAssign.curLow;
    // Borrows the bottom cursor for this one search and puts it back afterwards, so placing an
    // FNODE does not move where file data goes next.
    gAssign.curLow = gAssign.nextFnode;
    KXRESULT r = HpfsAssignSect(sector, 1, HA_ONE_MARKED);
    gAssign.curLow = low;
    return r;
}

KXRESULT GetBestRun(u32 hint, u32* first, u32 count, u32 flags) {
    if (hint != HPFS_NONE) HpfsAssignSuggest(hint, flags & 3);
    KXRESULT r = HpfsAssignSect(first, count, flags);
    // A hint counts for this call only: both cursors and the top boundary return to their values
    // for the whole volume, whether or not a run was found. Without a hint the cursors carry on
    // from here.
    if (hint != HPFS_NONE) HpfsAssignReset(HpfsSectsOnVol());
    return r == KX_OK ? KX_OK : HPFS_ERR_NO_SECTOR;
}
