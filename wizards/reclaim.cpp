// Winning back FAT cluster slack: what halving a partition's cluster size
// would free, the halving itself, and the plan that turns the space won
// (or the free space already there) into a new logical FAT partition.
#include <algorithm>
#include <memory>

#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "wizards/layout.h"
#include "wizards/planner.h"

namespace {

// The cluster index a FAT partition of that size gets by the usual rule.
u32 StandardClusterIndex(u32 size) {
    // The index is the power of two of the cluster size in sectors: 3 stands for 1 << 3 = 8
    // sectors. The first bound is inclusive and the others exclusive, so a size of 262144 already
    // gives 3. The result is never below 1, which lets the estimate use j - 1 as an index.
    if (size <= 32768) return 1;
    if (size < 262144) return 2;
    if (size < 524288) return 3;
    if (size < 1048576) return 4;
    if (size < 2097152) return 5;
    if (size < 4194304) return 6;
    return 7;
}

bool IsFatItem(const VLayoutItem* item) { return item->type == FS_FAT && item->fileSystem && item->partition; }

// The limits of a FAT item with its cluster statistics.
std::unique_ptr<VFatLimits> FatLimits(VLayoutItem* item, int mode) {
    std::unique_ptr<VLimits> limits(item->partition->GetLimits(1, mode));
    auto* fat = dynamic_cast<VFatLimits*>(limits.get());
    if (!fat) return nullptr;
    // Both pointers name the same object, so ownership is given up here before the new pointer
    // takes it; otherwise it would be deleted twice. When the cast fails, `limits` still owns the
    // object and frees it.
    limits.release();
    return std::unique_ptr<VFatLimits>(fat);
}

u32 ClusterSectors(const VFatLimits& limits) { return limits.clusterBytes / 512; }

}  // namespace

u32 VDrive::EstimateClusterSavings(VLayoutItem* item) {
    if (!IsFatItem(item)) return 0;
    auto limits = FatLimits(item, 0);
    if (!limits) return 0;
    // The max keeps the logarithm defined for a cluster size of 0. Eight sectors give k = 3;
    // clusters below four sectors give at most 1 and count as nothing to win.
    const u32 k = FloorLog2(std::max(ClusterSectors(*limits), 1u));
    if (k <= 1) return 0;
    // k follows the clusters in use, j the partition's size, so the two can differ.
    const u32 j = StandardClusterIndex(item->size);
    const u32 half = limits->GetMaxSizeForClusterSize(FS_FAT, (1u << j) / 2);
    const u64 nowStat = limits->tables.wasted[std::min(k, 7u)] / 512;
    const u64 halfStat = limits->tables.wasted[j - 1] / 512;
    // Slack as large as the partition counts as no free space, which keeps the unsigned
    // subtraction from wrapping. Example: size 100000 with slack 8000 leaves 92000; a half maximum
    // of 130000 with slack 3000 leaves 127000. The difference of 35000 is then cut to 8000.
    const u32 freeNow = nowStat < item->size ? item->size - static_cast<u32>(nowStat) : 0;
    const u32 freeHalf = halfStat < half ? half - static_cast<u32>(halfStat) : 0;
    // Halving the clusters frees at most the slack there is now: the
    // difference of the two free figures alone can pass the partition's
    // own size when the half-cluster maximum lies far beyond it.
    if (freeNow < freeHalf) return static_cast<u32>(std::min<u64>(freeHalf - freeNow, nowStat));
    u32 a = 0, b = 0, smallest = 0, largest = 0;
    limits->GetClusterStats(limits->clusterBytes, &a, &b, &smallest, &largest);
    if (!a) a = 1;
    // b as a percentage of a, widened before multiplying: a = 200 and b = 30 give 15. A zero a was
    // raised to 1 to avoid dividing by zero.
    const u64 ratio = u64{100} * b / a;
    if (ratio >= 10 && 0.2 * half < freeHalf && item->size > half) return item->size - half;
    return 0;
}

void VDrive::HalveClusterSize(VLayoutItem* item, int carryOut) {
    if (!IsFatItem(item)) return;
    auto limits = FatLimits(item, VLIM_PLAN);
    if (!limits) return;
    // Halved in whole sectors, then turned back into bytes: 4096 is 8 sectors, becomes 4, and
    // gives 2048. One sector would halve to 0, so PlanReclaim first asks for a nonzero estimate.
    limits->SetClusterSize(ClusterSectors(*limits) / 2 * 512);
    // A failed resize leaves the item as it was, so the list never shows a halving that did not
    // happen.
    if (carryOut && item->partition->Resize(limits.get(), 1) != KX_OK) return;
    item->start = limits->start;
    item->size = limits->size;
}

u32 VDrive::GetReclaimableSpace() {
    VLayoutItem* list = CreateLayoutList();
    u64 total = 0;
    for (VLayoutItem* p = list; p; p = p->next) total += EstimateClusterSavings(p);
    FreeLayoutList(list);
    return static_cast<u32>(std::min<u64>(total, 0xFFFFFFFFu));
}

int VDrive::HasFatPartition() const {
    for (VPartition* p = First(); p; p = p->Next())
        if ((p->Kind() == VPART_PRIMARY || p->Kind() == VPART_LOGICAL) && p->FS() && p->FS()->GetFSType() == FS_FAT)
            return 1;
    return 0;
}

namespace {

u32 LargestFree(VDrive& d, VLayoutItem* list) {
    VPlanWindow w;
    w.first = list;
    return list ? std::min(d.FindLargestFreeWindow(&w), VPLAN_FAT_MAX) : 0;
}

}  // namespace

KXRESULT VDrive::PlanReclaim(int carryOut, u32* largest, VLayoutItem** out) {
    if (out) *out = nullptr;
    VLayoutItem* list = CreateLayoutList();
    // A disk without a layout counts as success, and `largest` is then left unwritten.
    if (!list) return KX_OK;
    list = MergeFreeItems(list);
    for (VLayoutItem* p = list; p; p = p->next)
        if (p->type == FS_FAT && EstimateClusterSavings(p)) HalveClusterSize(p, carryOut);
    if (carryOut) {
        // The halving changed the partitions themselves, so the list is read afresh before free
        // space is measured.
        FreeLayoutList(list);
        list = CreateLayoutList();
    } else {
        list = RebuildExtendedItem(FillLayoutGaps(list));
    }
    const u32 size = LargestFree(*this, list);
    if (largest) *largest = size;
    const u32 spare = knownEnd / 20;
    if (carryOut) {
        FreeLayoutList(list);
        return RunPlanner(0, spare, FS_FAT, VPLAN_OS_NONE, size, nullptr, nullptr, nullptr, nullptr, "",
                          VPLAN_MODE_CARRY_OUT);
    }
    const u32 aligned = AlignToCylinder(size, VALIGN_NEAREST);
    VLayoutItem* freeItem = MakeRoomForPartition(list, 0, 0, 0, aligned, 0);
    if (!freeItem || !PlaceNewPartition(freeItem, 0, FS_FAT, "", aligned, 0)) {
        // The list is released from its head, reached through whichever item is still at hand.
        FreeLayoutList(FirstLayoutItem(freeItem ? freeItem : list));
        return VPLAN_ERR_NOT_CREATED;
    }
    list = PruneLayoutList(FirstLayoutItem(freeItem));
    if (out)
        *out = list;
    else
        FreeLayoutList(list);
    return KX_OK;
}

KXRESULT VDrive::PlanReclaimFreeSpace(int carryOut, u32* largest, VLayoutItem** out) {
    if (out) *out = nullptr;
    VLayoutItem* list = CreateLayoutList();
    const u32 size = LargestFree(*this, list);
    // This list serves only to measure the free space; the planner is not given it.
    FreeLayoutList(list);
    if (largest) *largest = size;
    const u32 spare = knownEnd / 20;
    return RunPlanner(0, spare, FS_FAT, VPLAN_OS_NONE, size, nullptr, nullptr, nullptr, carryOut ? nullptr : out, "",
                      carryOut ? VPLAN_MODE_CARRY_OUT : VPLAN_MODE_PLAN);
}
