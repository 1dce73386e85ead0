// Before a layout change commits: every used cluster of the old layout must
// have its place in the new one, so that nothing after the commit can find
// data it cannot carry over. Before it moves anything: every cluster the
// volume names must be one the FAT holds in use.
#include "core/kxdebug.h"
#include "fat/fat_blocks.h"
#include "fat/fat_move.h"
#include "fat_dir_walk.h"
#include "fat_geometry_internal.h"

namespace {

// A cluster named by an entry or a link: not translated at all when it is
// no data cluster, else it must be in use.
bool InUse(FAT_VOLUME* v, u32 c, const char* by) {
    if (!v->vars->IsDataClust(c)) return true;
    const u32 e = v->vars->fat->GetNextCluster(c);
    if (e != 0 && !FatIsBad(e)) return true;
    dprintf("ChangeGeometry: %s names cluster %u, which the FAT does not hold in use\n", by, static_cast<unsigned>(c));
    return false;
}

class NAMED_STARTS : public FAT_WALK_VISITOR {
public:
    explicit NAMED_STARTS(FAT_VOLUME* v) : v_(v) {}
    int Entry(FAT_DIRENTRY* e, bool*) override {
        if (!e->InUse() || e->IsDot() || (e->attr & FAT_ATTR_LABEL)) return KX_OK;
        return InUse(v_, v_->GetStartClust(e), "an entry") ? KX_OK : FAT_ERR_BAD_CLUSTER;
    }

private:
    FAT_VOLUME* v_;
};

}  // namespace

int FatCheckNamedClusters(FAT_VOLUME* v) {
    FAT_VARS* ov = v->vars;
    if (!ov || !ov->fat) return KX_ERR_BAD_ARGUMENT;
    const u32 last = ov->GetLastClust();
    FAT_BLOCKS* fat = ov->fat;
    for (u32 c = fat->GetNextUsedCluster(2); c != 0xFFFFFFFFu && c <= last; c = fat->GetNextUsedCluster(c + 1)) {
        const u32 e = fat->GetNextCluster(c);
        if (!FatIsBad(e) && !FatIsEndOfChain(e) && !InUse(v, e, "a link")) return FAT_ERR_BAD_CLUSTER;
    }
    if (ov->fatType == FAT_TYPE_32 && !InUse(v, ov->rootClust, "the root")) return FAT_ERR_BAD_CLUSTER;
    NAMED_STARTS starts(v);
    return FatWalkTree(v, &starts);
}

int FatCheckNewLayout(FAT_VOLUME* v, FAT_VARS* nv) {
    FAT_VARS* ov = v->vars;
    if (!ov || !ov->fat || !nv) return KX_ERR_BAD_ARGUMENT;
    const u64 newStart = nv->FirstDataSect();
    const u64 newEnd = newStart + u64{nv->clusters} * nv->sectsPerClust;
    const u32 f = nv->sectsPerClust > ov->sectsPerClust ? nv->sectsPerClust / ov->sectsPerClust : 0;
    const u32 last = ov->GetLastClust();
    FAT_BLOCKS* fat = ov->fat;
    for (u32 c = fat->GetNextUsedCluster(2); c != 0xFFFFFFFFu && c <= last; c = fat->GetNextUsedCluster(c + 1)) {
        const u32 e = fat->GetNextCluster(c);
        const u64 s = ov->ClustToSect(c);
        if (FatIsBad(e)) {
            // A bad cluster in the new system area is refused earlier; past
            // the new end it is simply left behind.
            continue;
        }
        if (s < newStart || s + ov->sectsPerClust > newEnd) {
            dprintf("ChangeGeometry: cluster %u lies outside the new data area\n", static_cast<unsigned>(c));
            return FAT_ERR_VACATE_LEFT;
        }
        if (f) {
            // Inside a group a chain runs on cluster by cluster; a group
            // with a bad cluster holds nothing else.
            const u32 n = v->XlatClust(nv, c);
            const u32 groupFirst = ov->SectToClust(nv->ClustToSect(n));
            if (c != groupFirst && fat->GetNextCluster(c - 1) != c) {
                dprintf("ChangeGeometry: cluster %u is out of line with the new grid\n", static_cast<unsigned>(c));
                return FAT_ERR_NOT_ALIGNED;
            }
            for (u32 k = 0; k < f && groupFirst + k <= last; ++k)
                if (groupFirst + k >= 2 && FatIsBad(fat->GetNextCluster(groupFirst + k))) return FAT_ERR_DATA_IN_BAD;
        }
    }
    return KX_OK;
}
