/*
 * Turns a file's runs into the allocation tree below its FNODE. A short list goes straight into
 * the FNODE; a longer one is packed into ALSECs level by level from the leaves up, until the FNODE
 * can name the top level. The ALSECs stay in memory until their parents are known, then are
 * written, and the FNODE's header changes last, so an error return leaves f as it was.
 */
#include "hpfs_alloctree.h"

#include <algorithm>

namespace {

constexpr u32 MAX_LEVELS = 8;

struct ENTRY {
    u32 key;  // the logical sector after it
    u32 where;
    u32 count;
    u32 logical;
};

}  // namespace

KXRESULT BuildAllocTree(const std::vector<HPFS_LEAF>& leaves, FNODE* f, u32 fnodeSector, const ALLOC_TREE_IO& io) {
    ALBLK_VIEW top = FnodeAlblk(f);
    std::vector<ENTRY> level;
    // A leaf at logical sector 10 with 5 sectors gets key 15. The leaves have to come in logical
    // order, since nothing here sorts them.
    for (const HPFS_LEAF& l : leaves) level.push_back({l.logical + l.count, l.disk, l.count, l.logical});
    if (level.size() <= FNODE_LEAVES) {
        std::fill(top.p + AB_BYTES, top.p + AB_BYTES + FNODE_LEAVES * LEAF_BYTES, 0);
        top.Set(0, static_cast<u8>(FNODE_LEAVES - level.size()), static_cast<u8>(level.size()));
        for (u32 k = 0; k < level.size(); ++k) SetLeaf(top.Entry(k), level[k].logical, level[k].count, level[k].where);
        // An empty file's first leaf says "no sector" in its key.
        if (level.empty()) Put32(top.Entry(0), 0, HPFS_NONE);
        return KX_OK;
    }
    std::vector<ALSEC> images;
    std::vector<u32> sectors;
    std::vector<std::size_t> starts;
    // The leaf level is always built, then node levels while the FNODE cannot hold the entries.
    // 1000 leaves make 25 ALSECs; those exceed 12 nodes, so one node ALSEC goes above them.
    for (bool leafLevel = true; leafLevel || level.size() > FNODE_NODES; leafLevel = false) {
        if (starts.size() == MAX_LEVELS) return KX_ERR_BAD_ARGUMENT;
        starts.push_back(images.size());
        const u32 per = leafLevel ? ALSEC_LEAVES : ALSEC_NODES;
        std::vector<ENTRY> up;
        for (std::size_t i = 0; i < level.size(); i += per) {
            const u32 n = static_cast<u32>(std::min<std::size_t>(per, level.size() - i));
            u32 at = 0;
            if (KXRESULT r = io.alloc(io.ctx, &at)) return r;
            ALSEC a{};
            Put32(a.bytes, AS_SIG, ALSEC_SIGNATURE);
            Put32(a.bytes, AS_SELF, at);
            ALBLK_VIEW hdr = AlsecAlblk(&a);
            hdr.Set(leafLevel ? 0 : ABF_NODES, static_cast<u8>(per - n), static_cast<u8>(n));
            for (u32 k = 0; k < n; ++k) {
                const ENTRY& e = level[i + k];
                if (leafLevel)
                    SetLeaf(hdr.Entry(k), e.logical, e.count, e.where);
                else
                    SetNode(hdr.Entry(k), i + k + 1 == level.size() ? HPFS_NONE : e.key, e.where);
            }
            images.push_back(a);
            sectors.push_back(at);
            // The entry for the level above takes the last key of its group, which bounds
            // everything beneath it.
            up.push_back({level[i + n - 1].key, at, 0, level[i].logical});
        }
        level.swap(up);
    }
    // Each ALSEC under the one of the level above that names it; the top
    // level under the FNODE.
    for (std::size_t l = 0; l < starts.size(); ++l) {
        // Levels lie one after the other in images, so a level ends where the next one starts.
        const std::size_t end = l + 1 < starts.size() ? starts[l + 1] : images.size();
        for (std::size_t i = starts[l]; i < end; ++i) {
            if (l + 1 == starts.size()) {
                Put32(images[i].bytes, AS_PARENT, fnodeSector);
                images[i].bytes[AS_ALBLK + AB_FLAGS] |= ABF_FNODE_PARENT;
            } else {
                // Parents took their children in groups of ALSEC_NODES: child 75 of a level
                // belongs to parent 75 / 60 = 1, the second one above.
                Put32(images[i].bytes, AS_PARENT, sectors[starts[l + 1] + (i - starts[l]) / ALSEC_NODES]);
            }
        }
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        if (KXRESULT r = io.write(io.ctx, sectors[i], images[i])) return r;
    std::fill(top.p + AB_BYTES, top.p + AB_BYTES + FNODE_NODES * NODE_BYTES, 0);
    top.Set(ABF_NODES, static_cast<u8>(FNODE_NODES - level.size()), static_cast<u8>(level.size()));
    for (u32 k = 0; k < level.size(); ++k)
        SetNode(top.Entry(k), k + 1 == level.size() ? HPFS_NONE : level[k].key, level[k].where);
    return KX_OK;
}
