// A file whose data must leave the forbidden zones: the parts that must move
// are copied to free space (in as many pieces as free space comes in), and
// the file's allocation tree is built anew from the resulting runs, as
// shallow as their number allows. The new tree is written before the FNODE
// that points at it; only then are the old places given back.
#include <vector>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_alloctree.h"
#include "hpfs_hotfix.h"

namespace {

constexpr u32 MAX_DEPTH = 16;

struct RUN {
    u32 logical;
    u32 count;
    u32 disk;
};

struct FILE_MOVE {
    u32 h;
    std::vector<RUN> leaves;
    std::vector<u32> oldAlsecs;
    std::vector<LSNRUN> taken;  // new places, given back on failure
    std::vector<LSNRUN> freed;  // old places, given back on success
};

KXRESULT Gather(FILE_MOVE& m, ALBLK_VIEW hdr, u32 depth) {
    if (depth > MAX_DEPTH) return HPFS_ERR_ALSEC;
    for (u32 i = 0; i < hdr.Used(); ++i) {
        const u8* e = hdr.Entry(i);
        if (!hdr.Nodes()) {
            m.leaves.push_back({LeafLogical(e), LeafCount(e), LeafDisk(e)});
            continue;
        }
        const u32 child = NodeChild(e);
        if (child < HPFS_SYSTEM_SECTORS || child >= HpfsSectsOnVol()) return HPFS_ERR_ALSEC;
        for (u32 s : m.oldAlsecs)
            if (s == child) return HPFS_ERR_ALSEC;
        ALSEC a;
        if (KXRESULT r = HotFixedRead(m.h, child, a.bytes, 1)) return r;
        if (Get32(a.bytes, AS_SIG) != ALSEC_SIGNATURE || Get32(a.bytes, AS_SELF) != child) return HPFS_ERR_ALSEC;
        m.oldAlsecs.push_back(child);
        if (KXRESULT r = Gather(m, AlsecAlblk(&a), depth + 1)) return r;
    }
    return KX_OK;
}

void Append(std::vector<RUN>& runs, RUN r) {
    if (!runs.empty()) {
        RUN& b = runs.back();
        if (b.logical + b.count == r.logical && b.disk + b.count == r.disk) {
            b.count += r.count;
            return;
        }
    }
    runs.push_back(r);
}

// The runs after the moves: only the parts that must leave are copied
// elsewhere, the rest of each leaf stays where it is.
KXRESULT Relocate(FILE_MOVE& m, std::vector<RUN>* out) {
    for (const RUN& leaf : m.leaves) {
        const u32 end = leaf.disk + leaf.count;
        for (u32 at = leaf.disk; at < end;) {
            u32 first = end, stop = end;
            if (!NextForbidden(at, end, &first, &stop)) first = stop = end;
            if (first > at) Append(*out, {leaf.logical + (at - leaf.disk), first - at, at});
            for (u32 done = first; done < stop;) {
                LSNRUN got{};
                if (KXRESULT r = AllocSects(m.h, stop - done, &got)) return r;
                m.taken.push_back(got);
                if (KXRESULT r = UpdateBitmaps(m.h)) return r;
                if (KXRESULT r = CopyExtent(m.h, got.first, done, got.count)) return r;
                Append(*out, {leaf.logical + (done - leaf.disk), got.count, got.first});
                done += got.count;
            }
            if (stop > first) m.freed.push_back({stop - first, first});
            at = stop;
        }
    }
    return KX_OK;
}

KXRESULT AllocAlsec(void* ctx, u32* sector) {
    auto* m = static_cast<FILE_MOVE*>(ctx);
    LSNRUN one{};
    if (KXRESULT r = AllocSects(m->h, 1, &one)) return r;
    m->taken.push_back(one);
    *sector = one.first;
    return KX_OK;
}

KXRESULT WriteAlsec(void* ctx, u32 sector, const ALSEC& a) {
    return HotFixedWrite(static_cast<FILE_MOVE*>(ctx)->h, sector, a.bytes, 1);
}

bool AnyToMove(const FILE_MOVE& m) {
    for (const RUN& r : m.leaves)
        if (NeedsMoving(r.disk, r.count, 0)) return true;
    return false;
}

}  // namespace

KXRESULT MoveFileData(u32 h, FNODE* f, u32 fnodeSector) {
    FILE_MOVE m;
    m.h = h;
    if (KXRESULT r = Gather(m, FnodeAlblk(f), 0)) return r;
    if (!AnyToMove(m)) return KX_OK;
    std::vector<RUN> runs;
    const FNODE before = *f;
    KXRESULT r = Relocate(m, &runs);
    std::vector<HPFS_LEAF> leaves;
    for (const RUN& run : runs) leaves.push_back({run.logical, run.count, run.disk});
    if (r == KX_OK) r = BuildAllocTree(leaves, f, fnodeSector, ALLOC_TREE_IO{AllocAlsec, WriteAlsec, &m});
    if (r == KX_OK) r = UpdateBitmaps(h);
    if (r == KX_OK) r = HotFixedWrite(h, fnodeSector, f->b, 1);
    if (r != KX_OK) {
        *f = before;
        for (const LSNRUN& t : m.taken) FreeBits(t.first, t.count);
        UpdateBitmaps(h);
        return r;
    }
    for (const LSNRUN& o : m.freed) FreeBits(o.first, o.count);
    for (u32 s : m.oldAlsecs) FreeBits(s, 1);
    return UpdateBitmaps(h);
}
