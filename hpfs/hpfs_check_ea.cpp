// Extended-attribute and access-control lists of an FNODE: inside the FNODE,
// in one run, or in the runs of an ALSEC tree, and the values they keep
// outside. The inside lengths must fit the FNODE, the outside length is
// capped, the runs must cover the list and the buffer, and every entry must
// lie within the list.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_check_internal.h"
#include "hpfs_hotfix.h"

namespace {

struct RUN {
    u32 sectors;
    u32 first;
};

// Lets the same code serve both lists. The first four fields are offsets into the FNODE, kind is
// the value HpfsValidateAlloc expects, and the two pointers name the statistics to raise.
struct LIST_KIND {
    u32 outLen, sect, inLen, alsecFlag;
    u32 kind;  // 1 attributes, 2 access control
    u32* sects;
    u32* alsecs;
};

LIST_KIND EaKind() {
    return {FN_EA_OUT_LEN, FN_EA_SECT, FN_EA_IN_LEN, FN_EA_ALSEC, 1, &HpfsStats.eaSects, &HpfsStats.eaAlsecSects};
}
LIST_KIND AclKind() {
    return {FN_ACL_OUT_LEN, FN_ACL_SECT, FN_ACL_IN_LEN, FN_ACL_ALSEC, 2, &HpfsStats.aclSects, &HpfsStats.aclAlsecSects};
}

// The runs of a list in list order, which is also the order of their bytes in the buffer.
// WriteListBytes relies on this to find the sector behind an offset.
struct RUN_TABLE {
    RUN runs[HPFS_MAX_RUNS];
    u32 count = 0;
    u32* sects = nullptr;
};

// Leaf visitor for a list kept in a tree, also called directly for a single run. A full table
// returns an error, which ends the tree walk.
u32 AddRun(void* ctx, u32 first, u32 count) {
    auto* t = static_cast<RUN_TABLE*>(ctx);
    if (t->count == HPFS_MAX_RUNS) return HPFS_ERR_EA_LENGTH;
    // RUN stores the length before the sector, the reverse of the parameters.
    t->runs[t->count++] = {count, first};
    *t->sects += count;
    return KX_OK;
}

// Leaf visitor for outside values, whose contents are not read: only their sectors are added to
// the statistic.
u32 CountRun(void* ctx, u32, u32 count) {
    *static_cast<u32*>(ctx) += count;
    return KX_OK;
}

// Rounds up, in 64 bits so that lengths near 4 GB do not wrap. With 512-byte sectors 513 bytes
// give 2, and 0 bytes give 0.
u32 Sectors(u32 bytes) { return static_cast<u32>((u64{bytes} + SECTOR_SIZE - 1) / SECTOR_SIZE); }

// An ALSEC that roots an attribute tree: read, in use, claimed, checked,
// moved in moving mode (the pointer at ptr follows it), then walked.
KXRESULT AlsecTree(u32 h, u8* ptr, u32 parent, const HOLDER& holder, const LIST_KIND& k, u32* sum,
                   u32 (*visitor)(void*, u32, u32), void* ctx) {
    const u32 at = Get32(ptr, 0);
    if (at < HPFS_SYSTEM_SECTORS || at >= HpfsSectsOnVol()) return HPFS_ERR_SYSTEM_FREE;
    ALSEC a;
    if (KXRESULT r = HotFixedRead(h, at, a.bytes, 1)) return r;
    if (CheckAlloc(at, 1)) return HPFS_ERR_SYSTEM_FREE;
    ++*k.alsecs;
    if (KXRESULT r = HpfsValidateEAAlsec(h, &a, parent, at)) return r;
    if (Moving() && !gMoverFixOnly)
        if (KXRESULT r = MoveAlloc(h, &a, ptr, holder)) return r;
    // The checks above used the sector the tree was read from; the claim and the walk need the one
    // it has after the move.
    const u32 now = Get32(ptr, 0);
    if (KXRESULT r = Claim(now, 1, "attribute allocation sector")) return r;
    return HpfsValidateAlloc(h, AlsecAlblk(&a), HOLDER{now, 1, a.bytes}, false, k.kind, 0, sum, visitor, ctx);
}

// The sectors of the list image in `buffer` that hold bytes [offset,
// offset + len), written back after a pointer in them changed.
KXRESULT WriteListBytes(u32 h, const RUN_TABLE& t, const u8* buffer, u32 offset, u32 len) {
    u32 base = 0;
    for (u32 i = 0; i < t.count; ++i) {
        const u32 bytes = t.runs[i].sectors * SECTOR_SIZE;
        for (u32 s = 0; s < t.runs[i].sectors; ++s) {
            const u32 from = base + s * SECTOR_SIZE;
            // A reference may straddle two sectors: 8 bytes at offset 510 touch both the first and
            // the second. Runs may also reach past the end of the buffer, but their surplus
            // sectors hold no list bytes and are skipped here.
            if (from + SECTOR_SIZE <= offset || from >= offset + len) continue;
            if (KXRESULT r = HotFixedWrite(h, t.runs[i].first + s, buffer + from, 1)) return r;
        }
        base += bytes;
    }
    return KX_OK;
}

// Checks a value kept outside its list. The entry holds four head bytes, the name and its closing
// zero, then the reference: the length and, four bytes on, a sector, which is the value's run or
// the root of its tree.
KXRESULT OutsideValue(u32 h, u8* list, u32 p, u32 nameLen, u32 fnodeSector, const HOLDER& listHolder,
                      const RUN_TABLE* runs, const LIST_KIND& k) {
    u8* ref = list + p + 4 + nameLen + 1;
    const u32 length = Get32(ref, 0);
    const u8 flags = list[p];
    const HOLDER none{HPFS_NONE, 0, nullptr};
    // A list inside the FNODE has the FNODE as holder. A list read from runs lives in a buffer no
    // single holder describes, so the mover gets an empty one and the changes are written back
    // here.
    const HOLDER& holder = runs ? none : listHolder;
    const u32 before = Get32(ref, 4);
    if (!(flags & EAF_ALSEC)) {
        const u32 sectors = Sectors(length);
        if (sectors == 0) return HPFS_ERR_EA_LENGTH;
        if (CheckAlloc(before, sectors)) return HPFS_ERR_SYSTEM_FREE;
        const ATTRIBUTE_TREE tree{fnodeSector, list + p, flags, static_cast<u8>(flags | EAF_ALSEC)};
        if (Moving() && !gMoverFixOnly)
            if (KXRESULT r = MoveAttributeRun(h, ref + 4, sectors, holder, &tree)) return r;
        // The flags are read again, since the move may have turned the run into a tree. In that
        // case the tree walk below does the claiming and counting.
        if (!(list[p] & EAF_ALSEC)) {
            if (KXRESULT r = Claim(Get32(ref, 4), sectors, "attribute value")) return r;
            *k.sects += sectors;
        }
    }
    // The entry's flags and reference, written back when a move changed them.
    if (runs && (Get32(ref, 4) != before || list[p] != flags))
        if (KXRESULT r = WriteListBytes(h, *runs, list, p, static_cast<u32>(ref + 8 - (list + p)))) return r;
    if (list[p] & EAF_ALSEC) {
        u32 sum = 0;
        const u32 at = Get32(ref, 4);
        if (KXRESULT r = AlsecTree(h, ref + 4, fnodeSector, holder, k, &sum, CountRun, k.sects)) return r;
        // The tree may hold more sectors than the value needs, but not fewer.
        if (sum < Sectors(length)) return HPFS_ERR_EA_LENGTH;
        if (runs && Get32(ref, 4) != at) return WriteListBytes(h, *runs, list, static_cast<u32>(ref + 4 - list), 4);
    }
    return KX_OK;
}

// Steps through the packed entries of a list. The head must lie within the list before its lengths
// are read, and the whole entry before its value is used.
KXRESULT WalkEntries(u32 h, u8* list, u32 length, u32 fnodeSector, const HOLDER& holder, const RUN_TABLE* runs,
                     const LIST_KIND& k) {
    for (u32 p = 0; p < length;) {
        if (p + 4 > length) return HPFS_ERR_EA_LENGTH;
        const u8 flags = list[p];
        const u32 nameLen = list[p + 1], valueLen = Get16(list, p + 2);
        const u32 len = nameLen + valueLen + EA_HEAD_BYTES;
        if (u64{p} + len > length) return HPFS_ERR_EA_LENGTH;
        if (flags & EAF_OUTSIDE) {
            // The value of an outside entry is only the reference, four bytes of length and four
            // of sector.
            if (valueLen != 8) return HPFS_ERR_EA_LENGTH;
            if (KXRESULT r = OutsideValue(h, list, p, nameLen, fnodeSector, holder, runs, k)) return r;
        }
        p += len;
    }
    return KX_OK;
}

// Finds the list, brings it into memory if it lies outside the FNODE, and walks its entries. An
// outside length of zero means the list, possibly empty, is inside.
KXRESULT ProcessList(u32 h, FNODE* f, u32 sector, const LIST_KIND& k) {
    const u32 aclIn = Get16(f->b, FN_ACL_IN_LEN), eaIn = Get16(f->b, FN_EA_IN_LEN);
    // Both lists share one area, so their lengths are tested together, whichever list is being
    // processed.
    if (aclIn + eaIn > FN_INSIDE_BYTES) return HPFS_ERR_EA_LENGTH;
    const HOLDER fnodeHolder{sector, 1, f->b};
    const u32 outLen = Get32(f->b, k.outLen);
    if (outLen == 0) {
        // The access-control list comes first in the area and the attributes follow it directly.
        u8* list = f->b + FN_INSIDE + (k.kind == 1 ? aclIn : 0);
        return WalkEntries(h, list, k.kind == 1 ? eaIn : aclIn, sector, fnodeHolder, nullptr, k);
    }
    if (outLen > HPFS_EA_LIST_MAX) return HPFS_ERR_EA_LENGTH;
    RUN_TABLE t;
    t.sects = k.sects;
    const u32 need = Sectors(outLen);
    if (f->b[k.alsecFlag] == 0) {
        const u32 first = Get32(f->b, k.sect);
        if (CheckAlloc(first, need)) return HPFS_ERR_SYSTEM_FREE;
        const ATTRIBUTE_TREE tree{sector, f->b + k.alsecFlag, 0, FN_IS_ALSEC};
        if (Moving() && !gMoverFixOnly)
            if (KXRESULT r = MoveAttributeRun(h, f->b + k.sect, need, fnodeHolder, &tree)) return r;
    }
    // Tested again instead of using an else, because the move above may have replaced the single
    // run by a tree and set the flag.
    if (f->b[k.alsecFlag] == 0) {
        if (KXRESULT r = Claim(Get32(f->b, k.sect), need, "attribute list")) return r;
        AddRun(&t, Get32(f->b, k.sect), need);
    } else {
        u32 sum = 0;
        if (KXRESULT r = AlsecTree(h, f->b + k.sect, sector, fnodeHolder, k, &sum, AddRun, &t)) return r;
        if (sum < need) return HPFS_ERR_EA_LENGTH;
    }
    u8* buffer = nullptr;
    if (kxGetMemory(need * SECTOR_SIZE, &buffer) != KX_OK) return KX_ERR_NO_MEMORY;
    KXRESULT r = KX_OK;
    for (u32 i = 0, at = 0; i < t.count && at < need && r == KX_OK; ++i) {
        // The last run is cut to what the list needs: for 5 sectors in runs of 4 and 4, the reads
        // are 4 and 1. More would overrun the buffer.
        const u32 n = t.runs[i].sectors < need - at ? t.runs[i].sectors : need - at;
        r = HotFixedRead(h, t.runs[i].first, buffer + at * SECTOR_SIZE, n);
        at += n;
    }
    if (r == KX_OK) r = WalkEntries(h, buffer, outLen, sector, fnodeHolder, &t, k);
    kxFreeMemory(&buffer);
    return r;
}

}  // namespace

KXRESULT HpfsProcessEA(u32 h, FNODE* f, u32 sector) { return ProcessList(h, f, sector, EaKind()); }
KXRESULT HpfsProcessACL(u32 h, FNODE* f, u32 sector) { return ProcessList(h, f, sector, AclKind()); }

KXRESULT HpfsValidateEAAlsec(u32 h, ALSEC* a, u32 expectedParent, u32 sector) {
    ALBLK_VIEW hdr = AlsecAlblk(a);
    const u32 capacity = hdr.Nodes() ? ALSEC_NODES : ALSEC_LEAVES;
    // An ALSEC has room for a different number of nodes than leaves, so the kind of header decides
    // what free and used must add up to.
    if (u32{hdr.Free()} + u32{hdr.Used()} != capacity) return HPFS_ERR_ALLOC_COUNT;
    if (Moving() && Get32(a->bytes, AS_PARENT) != expectedParent) {
        Put32(a->bytes, AS_PARENT, expectedParent);
        if (HotFixedWrite(h, sector, a->bytes, 1)) return HPFS_ERR_ALSEC_PARENT;
    }
    if (Get32(a->bytes, AS_SIG) != ALSEC_SIGNATURE || Get32(a->bytes, AS_SELF) != sector) return HPFS_ERR_ALSEC_PARENT;
    return KX_OK;
}
