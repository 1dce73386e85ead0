// The moves: one FNODE, ALSEC or DIRBLK to a new place with the one pointer
// to it rewritten, and the file extents of an allocation header, splitting
// leaves and ALSECs where free space comes in pieces. Each move writes the
// new copy, the bitmaps and the holder before the old place is given up; a
// move that fails gives back the place it took.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_hotfix.h"

namespace {

KXRESULT WriteHolderIf(u32 h, const HOLDER& holder) {
    if (holder.sector == HPFS_NONE) return KX_OK;
    return HotFixedWrite(h, holder.sector, holder.image, holder.sectors);
}

// The old place: freed, its first sector overwritten by the image shifted
// one byte so that no signature is found there again.
KXRESULT Retire(u32 h, const u8* image, u32 old, u32 sectors, bool dirblk) {
    KXRESULT r = dirblk ? UnallocDirblk(h, old, sectors) : UnallocBits(h, old, sectors);
    if (r) return r;
    u8 shifted[SECTOR_SIZE];
    shifted[0] = 0;
    std::memcpy(shifted + 1, image, SECTOR_SIZE - 1);
    if (KXRESULT w = HotFixedWrite(h, old, shifted, 1)) return w;
    return UpdateBitmaps(h);
}

// Writes `image` at the new place and the holder pointing at it; undone
// (pointer and allocation) when a write fails.
KXRESULT Place(u32 h, u8* image, u32 sectors, u8* ptr, u32 old, u32 place, const HOLDER& holder, bool dirblk) {
    Put32(ptr, 0, place);
    KXRESULT r = HotFixedWrite(h, place, image, sectors);
    if (r == KX_OK) r = UpdateBitmaps(h);
    if (r == KX_OK) r = WriteHolderIf(h, holder);
    if (r != KX_OK) {
        Put32(ptr, 0, old);
        if (dirblk)
            UnallocDirblk(h, place, sectors);
        else
            UnallocBits(h, place, sectors);
        UpdateBitmaps(h);
        return r;
    }
    return Retire(h, image, old, sectors, dirblk);
}

KXRESULT MoveOne(u32 h, u8* image, u8* ptr, const HOLDER& holder, u32 selfOffset) {
    const u32 old = Get32(ptr, 0);
    if (!NeedsMoving(old, 1, 0)) return KX_OK;
    LSNRUN run{};
    if (KXRESULT r = AllocSects(h, 1, &run)) return r;
    if (selfOffset) Put32(image, selfOffset, run.first);
    KXRESULT r = Place(h, image, 1, ptr, old, run.first, holder, false);
    if (r && selfOffset) Put32(image, selfOffset, old);
    return r;
}

bool InAlsec(ALBLK_VIEW hdr, const HOLDER& holder) { return hdr.p == holder.image + AS_ALBLK; }

// Leaf i becomes {logical, got, new} and a following leaf {logical + got,
// rest, old + got}.
void InsertExtent(ALBLK_VIEW hdr, u32 i, u32 got, u32 newFirst) {
    u8* leaf = hdr.Entry(i);
    const u32 logical = LeafLogical(leaf), count = LeafCount(leaf), disk = LeafDisk(leaf);
    const u32 used = hdr.Used();
    std::memmove(hdr.Entry(i + 2), hdr.Entry(i + 1), (used - i - 1) * LEAF_BYTES);
    SetLeaf(hdr.Entry(i), logical, got, newFirst);
    SetLeaf(hdr.Entry(i + 1), logical + got, count - got, disk + got);
    hdr.p[AB_USED] = static_cast<u8>(used + 1);
    hdr.p[AB_FREE] = static_cast<u8>(hdr.p[AB_FREE] - 1);
    Put16(hdr.p, AB_FIRST_FREE, static_cast<u16>(hdr.FirstFree() + LEAF_BYTES));
}

// An ALSEC holding `leaves` of the header's leaves from `from`.
void FillAlsec(ALSEC* a, u32 self, u32 parent, u8 flags, ALBLK_VIEW src, u32 from, u32 leaves) {
    std::memset(a->bytes, 0, SECTOR_SIZE);
    Put32(a->bytes, AS_SIG, ALSEC_SIGNATURE);
    Put32(a->bytes, AS_SELF, self);
    Put32(a->bytes, AS_PARENT, parent);
    ALBLK_VIEW hdr = AlsecAlblk(a);
    hdr.Set(flags, static_cast<u8>(ALSEC_LEAVES - leaves), static_cast<u8>(leaves));
    std::memcpy(hdr.Entry(0), src.Entry(from), leaves * LEAF_BYTES);
}

// A full leaf level of an ALSEC splits into two ALSECs of 20 leaves under
// the holder, now a node level; the walk moves their leaves afterwards.
KXRESULT SplitAlsec(u32 h, ALBLK_VIEW hdr, const HOLDER& holder, LSNRUN run) {
    LSNRUN second{1, run.first + 1};
    if (run.count < 2) {
        if (KXRESULT r = AllocSects(h, 1, &second)) {
            UnallocBits(h, run.first, run.count);
            return r;
        }
    } else if (run.count > 2) {
        UnallocBits(h, run.first + 2, run.count - 2);
    }
    const u32 half = ALSEC_LEAVES / 2;
    ALSEC a, b;
    FillAlsec(&a, run.first, holder.sector, 0, hdr, 0, half);
    FillAlsec(&b, second.first, holder.sector, 0, hdr, half, half);
    const u32 key = LeafLogical(hdr.Entry(half));
    KXRESULT r = HotFixedWrite(h, run.first, a.bytes, 1);
    if (r == KX_OK) r = HotFixedWrite(h, second.first, b.bytes, 1);
    if (r == KX_OK) r = UpdateBitmaps(h);
    if (r != KX_OK) {
        UnallocBits(h, run.first, 1);
        UnallocBits(h, second.first, 1);
        UpdateBitmaps(h);
        return r;
    }
    const u8 keep = hdr.Flags() & ABF_FNODE_PARENT;
    std::memset(hdr.Entry(0), 0, ALSEC_LEAVES * LEAF_BYTES);
    hdr.Set(static_cast<u8>(ABF_NODES | keep), ALSEC_NODES - 2, 2);
    SetNode(hdr.Entry(0), key, run.first);
    SetNode(hdr.Entry(1), HPFS_NONE, second.first);
    return WriteHolderIf(h, holder);
}

// An FNODE with no free leaf: its leaves go to a new ALSEC, the FNODE keeps
// one node pointing at it; the split of leaf i happens inside the ALSEC.
KXRESULT PromoteToAlsec(u32 h, ALBLK_VIEW hdr, const HOLDER& holder, u32 i, u32 got, u32 newFirst) {
    LSNRUN one{};
    if (KXRESULT r = AllocSects(h, 1, &one)) return r;
    ALSEC a;
    const u32 used = hdr.Used();
    FillAlsec(&a, one.first, holder.sector, ABF_FNODE_PARENT, hdr, 0, used);
    InsertExtent(AlsecAlblk(&a), i, got, newFirst);
    KXRESULT r = HotFixedWrite(h, one.first, a.bytes, 1);
    if (r == KX_OK) r = UpdateBitmaps(h);
    if (r != KX_OK) {
        UnallocBits(h, one.first, 1);
        return r;
    }
    std::memset(hdr.Entry(0), 0, FNODE_LEAVES * LEAF_BYTES);
    hdr.Set(static_cast<u8>(ABF_NODES | (hdr.Flags() & ABF_FNODE_PARENT)), FNODE_NODES - 1, 1);
    SetNode(hdr.Entry(0), HPFS_NONE, one.first);
    return KX_OK;
}


// A run that finds no free run of its length becomes, where it lies, the one
// leaf of a new ALSEC; the walk then moves the leaf piece by piece.
KXRESULT RunToAlsec(u32 h, u8* ptr, u32 sectors, const HOLDER& holder, const ATTRIBUTE_TREE& tree) {
    const u32 old = Get32(ptr, 0);
    LSNRUN one{};
    if (KXRESULT r = AllocSects(h, 1, &one)) return r;
    ALSEC a;
    std::memset(a.bytes, 0, SECTOR_SIZE);
    Put32(a.bytes, AS_SIG, ALSEC_SIGNATURE);
    Put32(a.bytes, AS_SELF, one.first);
    Put32(a.bytes, AS_PARENT, tree.fnode);
    ALBLK_VIEW hdr = AlsecAlblk(&a);
    hdr.Set(holder.sector == tree.fnode ? ABF_FNODE_PARENT : 0, ALSEC_LEAVES - 1, 1);
    SetLeaf(hdr.Entry(0), 0, sectors, old);
    KXRESULT r = HotFixedWrite(h, one.first, a.bytes, 1);
    if (r == KX_OK) r = UpdateBitmaps(h);
    if (r == KX_OK) {
        Put32(ptr, 0, one.first);
        *tree.flag = tree.alsecFlag;
        r = WriteHolderIf(h, holder);
        if (r) {
            Put32(ptr, 0, old);
            *tree.flag = tree.runFlag;
        }
    }
    if (r) {
        UnallocBits(h, one.first, 1);
        UpdateBitmaps(h);
    }
    return r;
}

}  // namespace

KXRESULT MoveFnode(u32 h, FNODE* f, u8* ptr, const HOLDER& holder) {
    KXRESULT r = MoveOne(h, f->b, ptr, holder, 0);
    if (r && f->b[FN_DIR_FLAG]) ShowMoveError();
    return r;
}

KXRESULT MoveAlloc(u32 h, ALSEC* a, u8* ptr, const HOLDER& holder) { return MoveOne(h, a->bytes, ptr, holder, AS_SELF); }

KXRESULT MoveDirblk(u32 h, DIRBLK* d, u8* ptr, const HOLDER& holder, bool parentIsRoot) {
    const u32 old = Get32(ptr, 0);
    if (!NeedsMoving(old, DIRBLK_SECTORS, parentIsRoot ? 0 : 1)) return KX_OK;
    LSNRUN run{};
    if (KXRESULT r = AllocDirblk(h, &run)) {
        // Leaving it is fine unless it lies where the volume is cut off.
        return NeedsMoving(old, DIRBLK_SECTORS, 0) ? r : KX_OK;
    }
    Put32(d->b, DB_SELF, run.first);
    KXRESULT r = Place(h, d->b, DIRBLK_SECTORS, ptr, old, run.first, holder, true);
    if (r) Put32(d->b, DB_SELF, old);
    return r;
}

KXRESULT MoveAttributeRun(u32 h, u8* ptr, u32 sectors, const HOLDER& holder, const ATTRIBUTE_TREE* tree) {
    const u32 old = Get32(ptr, 0);
    if (!NeedsMoving(old, sectors, 0)) return KX_OK;
    LSNRUN run{};
    if (KXRESULT r = AllocSects(h, sectors, &run)) return r;
    if (run.count < sectors) {
        UnallocBits(h, run.first, run.count);
        UpdateBitmaps(h);
        return tree ? RunToAlsec(h, ptr, sectors, holder, *tree) : HPFS_ERR_NO_ROOM;
    }
    KXRESULT r = UpdateBitmaps(h);
    if (r == KX_OK) r = CopyExtent(h, run.first, old, sectors);
    if (r == KX_OK) {
        Put32(ptr, 0, run.first);
        r = WriteHolderIf(h, holder);
        if (r) Put32(ptr, 0, old);
    }
    if (r) {
        UnallocBits(h, run.first, sectors);
        UpdateBitmaps(h);
        return r;
    }
    if (KXRESULT f = UnallocBits(h, old, sectors)) return f;
    return UpdateBitmaps(h);
}

KXRESULT CheckMoveExtent(u32 h, ALBLK_VIEW hdr, const HOLDER& holder) {
    for (u32 i = 0; i < hdr.Used() && !hdr.Nodes(); ++i) {
        u8* leaf = hdr.Entry(i);
        const u32 disk = LeafDisk(leaf), count = LeafCount(leaf);
        if (count == 0 || !NeedsMoving(disk, count, 0)) continue;
        LSNRUN run{};
        if (KXRESULT r = AllocSects(h, count, &run)) return r;
        if (InAlsec(hdr, holder) && hdr.Used() == ALSEC_LEAVES && run.count < count)
            return SplitAlsec(h, hdr, holder, run);
        KXRESULT r = UpdateBitmaps(h);
        if (r == KX_OK) r = CopyExtent(h, run.first, disk, run.count);
        if (r) {
            UnallocBits(h, run.first, run.count);
            UpdateBitmaps(h);
            return r;
        }
        bool promoted = false;
        if (run.count == count) {
            SetLeaf(leaf, LeafLogical(leaf), count, run.first);
        } else if (hdr.Free() > 0) {
            InsertExtent(hdr, i, run.count, run.first);
        } else {
            if (KXRESULT p = PromoteToAlsec(h, hdr, holder, i, run.count, run.first)) {
                UnallocBits(h, run.first, run.count);
                UpdateBitmaps(h);
                return p;
            }
            promoted = true;
        }
        if (KXRESULT w = WriteHolderIf(h, holder)) return w;
        if (KXRESULT f = UnallocBits(h, disk, run.count)) return f;
        if (KXRESULT f = UpdateBitmaps(h)) return f;
        if (promoted) break;
    }
    return KX_OK;
}
