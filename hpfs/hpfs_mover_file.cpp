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
        if (KXRESULT r = kxLogRead(m.h, child, a.bytes, 1)) return r;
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

// The runs after the moves: the parts that must leave copied elsewhere.
KXRESULT Relocate(FILE_MOVE& m, std::vector<RUN>* out) {
    for (const RUN& leaf : m.leaves) {
        if (!NeedsMoving(leaf.disk, leaf.count, 0)) {
            Append(*out, leaf);
            continue;
        }
        for (u32 done = 0; done < leaf.count;) {
            LSNRUN got{};
            if (KXRESULT r = AllocSects(m.h, leaf.count - done, &got)) return r;
            m.taken.push_back(got);
            if (KXRESULT r = UpdateBitmaps(m.h)) return r;
            if (KXRESULT r = CopyExtent(m.h, got.first, leaf.disk + done, got.count)) return r;
            Append(*out, {leaf.logical + done, got.count, got.first});
            done += got.count;
        }
        m.freed.push_back({leaf.count, leaf.disk});
    }
    return KX_OK;
}

struct ENTRY {
    u32 key;    // the logical sector after it
    u32 where;  // a leaf's disk sector or a child ALSEC
    u32 count;  // sectors of a leaf
    u32 logical;
};

// One level of ALSECs holding `entries`, `per` to a sector; returns the
// node entries of the level above.
KXRESULT BuildLevel(FILE_MOVE& m, const std::vector<ENTRY>& entries, bool leaves, std::vector<ENTRY>* up,
                    std::vector<ALSEC>* images, std::vector<u32>* sectors) {
    const u32 per = leaves ? ALSEC_LEAVES : ALSEC_NODES;
    for (std::size_t i = 0; i < entries.size(); i += per) {
        const u32 n = static_cast<u32>(std::min<std::size_t>(per, entries.size() - i));
        LSNRUN one{};
        if (KXRESULT r = AllocSects(m.h, 1, &one)) return r;
        m.taken.push_back(one);
        ALSEC a{};
        Put32(a.bytes, AS_SIG, ALSEC_SIGNATURE);
        Put32(a.bytes, AS_SELF, one.first);
        ALBLK_VIEW hdr = AlsecAlblk(&a);
        hdr.Set(leaves ? 0 : ABF_NODES, static_cast<u8>(per - n), static_cast<u8>(n));
        for (u32 k = 0; k < n; ++k) {
            const ENTRY& e = entries[i + k];
            if (leaves)
                SetLeaf(hdr.Entry(k), e.logical, e.count, e.where);
            else
                SetNode(hdr.Entry(k), i + k + 1 == entries.size() ? HPFS_NONE : e.key, e.where);
        }
        images->push_back(a);
        sectors->push_back(one.first);
        up->push_back({entries[i + n - 1].key, one.first, 0, entries[i].logical});
    }
    return KX_OK;
}

// The tree for `runs` into the FNODE's header, its ALSECs written.
KXRESULT BuildTree(FILE_MOVE& m, FNODE* f, u32 fnodeSector, const std::vector<RUN>& runs) {
    ALBLK_VIEW top = FnodeAlblk(f);
    std::vector<ENTRY> level;
    for (const RUN& r : runs) level.push_back({r.logical + r.count, r.disk, r.count, r.logical});
    if (level.size() <= FNODE_LEAVES) {
        top.Set(0, static_cast<u8>(FNODE_LEAVES - level.size()), static_cast<u8>(level.size()));
        for (u32 k = 0; k < FNODE_LEAVES; ++k) SetLeaf(top.Entry(k), 0, 0, 0);
        for (u32 k = 0; k < level.size(); ++k) SetLeaf(top.Entry(k), level[k].logical, level[k].count, level[k].where);
        return KX_OK;
    }
    std::vector<ALSEC> images;
    std::vector<u32> sectors;
    std::vector<std::size_t> levelStart;
    bool leaves = true;
    while (level.size() > FNODE_NODES || leaves) {
        std::vector<ENTRY> up;
        levelStart.push_back(images.size());
        if (KXRESULT r = BuildLevel(m, level, leaves, &up, &images, &sectors)) return r;
        level.swap(up);
        leaves = false;
        if (levelStart.size() > MAX_DEPTH) return HPFS_ERR_ALSEC;
    }
    // Parents: each ALSEC of a level under the one above it, the top level
    // under the FNODE.
    const std::size_t topStart = levelStart.back();
    for (std::size_t i = topStart; i < images.size(); ++i) {
        Put32(images[i].bytes, AS_PARENT, fnodeSector);
        images[i].bytes[AS_ALBLK + AB_FLAGS] |= ABF_FNODE_PARENT;
    }
    for (std::size_t l = 0; l + 1 < levelStart.size(); ++l) {
        const std::size_t end = levelStart[l + 1];
        for (std::size_t i = levelStart[l]; i < end; ++i) {
            const std::size_t parent = levelStart[l + 1] + (i - levelStart[l]) / ALSEC_NODES;
            Put32(images[i].bytes, AS_PARENT, sectors[parent]);
        }
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        if (KXRESULT r = kxLogWrite(m.h, sectors[i], images[i].bytes, 1)) return r;
    top.Set(ABF_NODES, static_cast<u8>(FNODE_NODES - level.size()), static_cast<u8>(level.size()));
    for (u32 k = 0; k < FNODE_NODES; ++k) SetNode(top.Entry(k), 0, 0);
    for (u32 k = 0; k < level.size(); ++k) SetNode(top.Entry(k), k + 1 == level.size() ? HPFS_NONE : level[k].key, level[k].where);
    return KX_OK;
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
    if (r == KX_OK) r = BuildTree(m, f, fnodeSector, runs);
    if (r == KX_OK) r = UpdateBitmaps(h);
    if (r == KX_OK) r = kxLogWrite(h, fnodeSector, f->b, 1);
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
