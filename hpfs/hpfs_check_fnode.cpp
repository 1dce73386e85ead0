// FNODEs, allocation trees and DIRBLKs. Each storage header must hold the
// counts and first-free offset its kind allows, each leaf must continue the
// one before it, each node's key must follow its subtree, and each DIRBLK's
// entries must fit it exactly, as the drivers rely on.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_check_internal.h"
#include "hpfs_hotfix.h"

namespace {

u32* AlsecCounter(u32 kind) {
    if (kind == 1) return &HpfsStats.eaAlsecSects;
    if (kind == 2) return &HpfsStats.aclAlsecSects;
    return &HpfsStats.fileAlsecSects;
}

// The capacity depends on both the place and the kind of entry. The first-free offset must agree
// with the used count: three leaves put it at AB_BYTES plus three times LEAF_BYTES.
KXRESULT HeaderCounts(ALBLK_VIEW hdr, bool inFnode) {
    const bool nodes = hdr.Nodes();
    const u32 capacity = inFnode ? (nodes ? FNODE_NODES : FNODE_LEAVES) : (nodes ? ALSEC_NODES : ALSEC_LEAVES);
    if (u32{hdr.Free()} + u32{hdr.Used()} != capacity) return HPFS_ERR_ALLOC_COUNT;
    if (hdr.FirstFree() != AB_BYTES + hdr.Used() * (nodes ? NODE_BYTES : LEAF_BYTES)) return HPFS_ERR_ALLOC_COUNT;
    return KX_OK;
}

// Reads the ALSEC a node points to, moves it if asked, checks its links and walks its subtree. The
// image is a local that the HOLDER below points into, so it must live until the recursion returns.
KXRESULT Child(u32 h, u8* node, const HOLDER& holder, u32 kind, u32 depth, u32* sum,
               u32 (*visitor)(void*, u32, u32), void* ctx) {
    u8* ptr = node + 4;
    const u32 child = Get32(ptr, 0);
    if (child < HPFS_SYSTEM_SECTORS || child >= HpfsSectsOnVol()) {
        dprintf("Alloc sect pointer %lu is outside the volume\n", static_cast<unsigned long>(child));
        return HPFS_ERR_ALSEC;
    }
    ALSEC a;
    if (KXRESULT r = HotFixedRead(h, child, a.bytes, 1)) return r;
    ++*AlsecCounter(kind);
    KXRESULT r = KX_OK;
    if (Moving() && !gMoverFixOnly) r = MoveAlloc(h, &a, ptr, holder);
    if (r) return r;
    // Taken again after the move, because the claim, the self field and any write must refer to
    // the present sector.
    const u32 at = Get32(ptr, 0);
    if (KXRESULT c = CheckAlloc(at, 1)) return c;
    if (KXRESULT c = Claim(at, 1, "allocation sector")) return c;
    // holder.sector is where the parent lies now. After a parent has moved, its children still
    // name the old place, so moving mode corrects them.
    if (Get32(a.bytes, AS_PARENT) != holder.sector) {
        if (!Moving()) return HPFS_ERR_ALSEC_PARENT;
        Put32(a.bytes, AS_PARENT, holder.sector);
        if (KXRESULT w = HotFixedWrite(h, at, a.bytes, 1)) return w;
    }
    if (Get32(a.bytes, AS_SIG) != ALSEC_SIGNATURE || Get32(a.bytes, AS_SELF) != at) {
        dprintf("Alloc sect at %lu: signature %08lx, self %lu\n", static_cast<unsigned long>(at),
                static_cast<unsigned long>(Get32(a.bytes, AS_SIG)), static_cast<unsigned long>(Get32(a.bytes, AS_SELF)));
        return HPFS_ERR_ALSEC;
    }
    return HpfsValidateAlloc(h, AlsecAlblk(&a), HOLDER{at, 1, a.bytes}, false, kind, depth + 1, sum, visitor, ctx);
}

}  // namespace

// Walks the tree depth first. sum is shared by all levels and is both the total so far and the
// logical sector the next leaf must start at, so callers start it at zero.
KXRESULT HpfsValidateAlloc(u32 h, ALBLK_VIEW hdr, const HOLDER& holder, bool inFnode, u32 kind, u32 depth,
                           u32* sum, u32 (*visitor)(void*, u32, u32), void* ctx) {
    if (depth > HPFS_MAX_TREE_DEPTH) return HPFS_ERR_ALSEC;
    if (KXRESULT r = HeaderCounts(hdr, inFnode)) return r;
    // File data moves with its whole tree (MoveFileData); attribute trees
    // leaf by leaf.
    if (kind != 0 && !hdr.Nodes() && Moving() && !gMoverFixOnly) {
        if (KXRESULT r = CheckMoveExtent(h, hdr, holder)) return r;
        // Moving the extents can change the header, so its counts are checked again and used is
        // read only afterwards.
        if (KXRESULT r = HeaderCounts(hdr, inFnode)) return r;
    }
    const u32 used = hdr.Used();
    if (hdr.Nodes()) {
        for (u32 i = 0; i < used; ++i) {
            u8* node = hdr.Entry(i);
            if (KXRESULT r = Child(h, node, holder, kind, depth, sum, visitor, ctx)) return r;
            // A node's key is the first logical sector after its subtree; the
            // last may instead be open-ended.
            const u32 key = NodeKey(node);
            // If the first subtree holds 10 sectors its key must be 10; with 5 more in the second,
            // that key must be 15, or HPFS_NONE if it is the last.
            if (key != *sum && !(i + 1 == used && key == HPFS_NONE)) return HPFS_ERR_LEAF_LOGICAL;
        }
        return KX_OK;
    }
    for (u32 i = 0; i < used; ++i) {
        const u8* leaf = hdr.Entry(i);
        // Leaves must follow each other without gap or overlap: after one of 8 sectors starting at
        // 0, the next must start at 8.
        if (LeafLogical(leaf) != *sum) return HPFS_ERR_LEAF_LOGICAL;
        const u32 first = LeafDisk(leaf), count = LeafCount(leaf);
        // In attribute trees any allocation failure is reported as HPFS_ERR_SYSTEM_FREE, while
        // file data keeps the code from CheckAlloc.
        if (KXRESULT r = CheckAlloc(first, count)) return kind ? HPFS_ERR_SYSTEM_FREE : r;
        if (KXRESULT r = Claim(first, count, kind ? "attribute run" : "file data")) return r;
        if (visitor)
            if (u32 r = visitor(ctx, first, count)) return r;
        // Tested in 64 bits before the addition, since a wrapped sum could match a later leaf or
        // the expected size.
        if (u64{*sum} + count > 0xFFFFFFFFu) return HPFS_ERR_FILE_SECTORS;
        *sum += count;
    }
    return KX_OK;
}

KXRESULT HpfsValidateFst(u32 h, FNODE* f, u32 size, u32 sector) {
    const u32 expected = static_cast<u32>((u64{size} + SECTOR_SIZE - 1) / SECTOR_SIZE);
    // The data is moved before the tree is validated, so the checks and claims apply to its final
    // place.
    if (Moving() && !gMoverFixOnly)
        if (KXRESULT r = MoveFileData(h, f, sector)) return r;
    u32 sum = 0;
    if (KXRESULT r = HpfsValidateAlloc(h, FnodeAlblk(f), HOLDER{sector, 1, f->b}, true, 0, 0, &sum, nullptr, nullptr))
        return r;
    // The match is exact: a file of 1025 bytes needs 3 sectors of 512, and a fourth one allocated
    // is an error just like a missing one.
    if (sum != expected) return HPFS_ERR_FILE_SECTORS;
    HpfsStats.dataSects += sum;
    return KX_OK;
}

KXRESULT HpfsValidateFnode(u32 h, FNODE* f, u32 size, u32 sector) {
    KXRESULT r = HpfsProcessEA(h, f, sector);
    if (r == KX_OK) r = HpfsProcessACL(h, f, sector);
    if (r) {
        dprintf("Error #%ld in EA\n", static_cast<long>(r));
        return r;
    }
    // Directories pass HPFS_NONE and stop here; their DIRBLKs are checked by the directory walk.
    if (size == HPFS_NONE) return KX_OK;
    r = HpfsValidateFst(h, f, size, sector);
    if (r) dprintf("Error #%ld in data allocation\n", static_cast<long>(r));
    return r;
}

// Checks a DIRBLK before its entries are used. expectedParent is the directory's FNODE for the top
// block and the DIRBLK above for the others.
KXRESULT HpfsValidateDirblk(u32 h, u32 expectedParent, u32 sector, DIRBLK* d) {
    // A DIRBLK starts at a multiple of four sectors and lies wholly within the volume; the sum is
    // taken in 64 bits so that a huge sector number cannot wrap.
    if ((sector & 3) || sector < HPFS_SYSTEM_SECTORS || u64{sector} + DIRBLK_SECTORS > HpfsSectsOnVol())
        return HPFS_ERR_DIRBLK;
    if (Get32(d->b, DB_SIG) != DIRBLK_SIGNATURE || Get32(d->b, DB_SELF) != sector) return HPFS_ERR_DIRBLK;
    if (KXRESULT r = CheckAlloc(sector, DIRBLK_SECTORS)) return r;
    if (Get32(d->b, DB_PARENT) != expectedParent) {
        if (!Moving()) return HPFS_ERR_DIRBLK;
        Put32(d->b, DB_PARENT, expectedParent);
        if (KXRESULT r = HotFixedWrite(h, sector, d->b, DIRBLK_SECTORS)) return r;
    }
    // The entries: each of a length its name explains, within the block,
    // ending exactly at the first free byte with the end entry; all with a
    // down pointer or none.
    const u32 end = Get32(d->b, DB_FIRST_FREE);
    if (end > DIRBLK_BYTES || end < DB_ENTRIES + DE_MIN_LEN) return HPFS_ERR_DIRENT;
    u32 p = DB_ENTRIES, last = 0, count = 0, downs = 0;
    while (p < end) {
        const u8* e = d->b + p;
        const u32 len = EntryLen(e);
        // The minimum length also guarantees that the loop advances.
        if (len < DE_MIN_LEN || len > DE_MAX_LEN || (len & 3) || p + len > DIRBLK_BYTES) return HPFS_ERR_DIRENT;
        if (EntryLenFor(e[DE_NAME_LEN], EntryHasDown(e)) != len) return HPFS_ERR_DIRENT;
        if (EntryHasDown(e)) {
            ++downs;
            if (EntryDown(e) < HPFS_SYSTEM_SECTORS) return HPFS_ERR_DIRENT;
        }
        // An end entry before the first free byte would hide the entries after it from the walk,
        // which stops there.
        if (EntryIsEnd(e) && p + len != end) return HPFS_ERR_DIRENT;
        // The limit counts the special and end entries too, and it keeps ReadAllFnodes within its
        // fixed arrays.
        if (++count > DIRBLK_MAX_ENTRIES) return HPFS_ERR_DIRENT;
        last = p;
        p += len;
    }
    const u8* e = d->b + last;
    if (p != end || !EntryIsEnd(e) || e[DE_NAME_LEN] != 1 || e[DE_NAME] != 0xFF) return HPFS_ERR_DIRENT;
    if (downs != 0 && downs != count) {
        dprintf("Dirblk at %lu mixes entries with and without down pointers\n", static_cast<unsigned long>(sector));
        return HPFS_ERR_DIRENT;
    }
    // Claimed last, so that only a block that passed all the checks is marked as taken.
    return ClaimDirblk(sector);
}
