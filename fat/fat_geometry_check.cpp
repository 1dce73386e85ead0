// Before a layout change commits: every used cluster of the old layout must
// have its place in the new one, so that nothing after the commit can find
// data it cannot carry over.
#include "core/kxdebug.h"
#include "fat/fat_blocks.h"
#include "fat/fat_move.h"
#include "fat_dir_walk.h"
#include "fat_geometry_internal.h"

namespace {

// The moves place only the FAT's chains. An entry that starts on a cluster
// the FAT holds free or bad was never placed: translated, it may land on
// another chain's new cluster, or nowhere, after the commit.
class UNPLACED_START : public FAT_WALK_VISITOR {
public:
    explicit UNPLACED_START(FAT_VOLUME* v) : v_(v) {}
    int Entry(FAT_DIRENTRY* e, bool*) override {
        if (!e->InUse() || e->IsDot() || (e->attr & FAT_ATTR_LABEL)) return KX_OK;
        return Placed(v_->GetStartClust(e)) ? KX_OK : FAT_ERR_BAD_CLUSTER;
    }
    bool Placed(u32 c) const {
        if (!v_->vars->IsDataClust(c)) return true;  // not translated at all
        const u32 e = v_->vars->fat->GetNextCluster(c);
        if (e != 0 && !FatIsBad(e)) return true;
        dprintf("ChangeGeometry: an entry starts on cluster %u, which the FAT does not hold in use\n",
                static_cast<unsigned>(c));
        return false;
    }

private:
    FAT_VOLUME* v_;
};

}  // namespace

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
    UNPLACED_START starts(v);
    if (ov->fatType == FAT_TYPE_32 && !starts.Placed(ov->rootClust)) return FAT_ERR_BAD_CLUSTER;
    return FatWalkTree(v, &starts);
}
