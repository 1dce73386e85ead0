// The new-partition planner: table room, the boot limits of a primary
// partition, the size proposals, and the run that plans or carries out a
// new partition.
#include <algorithm>

#include "vmodel/vdrive.h"
#include "wizards/layout.h"
#include "wizards/planner.h"

namespace {

// Stands for "no upper limit" on a partition's end. A latestEnd of 0 means the same, and the
// helpers below turn it into this value before they search.
constexpr u32 kNoEnd = 0xFFFFFFFFu;

// The start and end a new primary partition must keep to; 2102 when the
// size cannot fit below the limit at all.
KXRESULT PrimaryLimits(const VDrive& d, u32 os, u32 size, u32* latestStart, u32* latestEnd) {
    const u32 cylinder = d.CylinderSize();
    const u32 track = d.TrackSize();
    u32 limit = 1024 * cylinder;
    // Win9x and Linux keep the plain 1024-cylinder limit; the other systems are also held to 65535
    // tracks. With 63-sector tracks and 16065-sector cylinders that is 4128705 sectors, about 257
    // cylinders, so 300 cylinders for NT fail the check below.
    if (os != VPLAN_OS_WIN9X && os != VPLAN_OS_LINUX) limit = std::min(limit, 65535 * track);
    *latestStart = *latestEnd = limit;
    if ((os == VPLAN_OS_DOS || os == VPLAN_OS_NT) && size > limit + track) return VPLAN_ERR_BEYOND_BOOT_LIMIT;
    if (os == VPLAN_OS_WIN9X && cylinder) {
        // The margin is the smallest whole number of cylinders above 32768 sectors. A 16065-sector
        // cylinder gives 32768 / 16065 + 1 = 3, so the partition must start by cylinder 1021 while
        // its end stays open. The test for a nonzero cylinder guards the division.
        const u64 margin = u64{cylinder} * (32768 / cylinder + 1);
        // A disk too small for the margin keeps the start at its first sector.
        *latestStart = margin < limit ? limit - static_cast<u32>(margin) : 1;
        *latestEnd = kNoEnd;
    }
    return KX_OK;
}

}  // namespace

bool LayoutHasTableRoom(const VLayoutItem* list, int primary) {
    int primaries = 0;
    bool extended = false;
    for (const VLayoutItem* p = FirstLayoutItem(const_cast<VLayoutItem*>(list)); p; p = p->next) {
        extended = extended || p->IsExtended();
        if (!p->logical && !p->IsFree() && !p->IsExtended()) ++primaries;
    }
    // The container occupies a table slot too, so three primaries beside it leave no slot for a
    // fourth. A logical drive needs only the container's slot, existing or still free, and four
    // primaries rule that out.
    if (primary) return !(primaries >= 4 || (primaries == 3 && extended));
    return primaries < 4;
}

u32 VDrive::GetMinNewPartitionSize(u8 fsType) const {
    const u32 least = fsType == FS_FAT32 ? VPLAN_MIN_FAT32 : fsType == FS_LINUX_SWAP ? VPLAN_MIN_SWAP : VPLAN_MIN_NEW;
    return AlignToCylinder(least, VALIGN_UP);
}

namespace {

// A free item that can take the size at once: for a primary the first one
// below the limits, for a logical drive one in the run from the last
// logical item (from fallback when there is none; none without fallback).
VLayoutItem* DirectCandidate(VDrive& d, VLayoutItem* list, int primary, u32 latestStart, u32 latestEnd, u32 size,
                             VLayoutItem* fallback) {
    if (primary) return d.FindFreeItemForPrimary(list, size, latestStart, latestEnd ? latestEnd : kNoEnd);
    VLayoutItem* from = LastLogicalItem(list);
    if (!from) from = fallback;
    return from ? d.FindFreeItemForLogical(from, size) : nullptr;
}

// A candidate's size, only up to the latest end for a primary.
u32 CandidateSize(const VDrive& d, const VLayoutItem* item, int primary, u32 latestEnd) {
    u32 size = item->size;
    // Only the part below the latest end counts. A candidate that starts at or past that end
    // yields 0 instead of wrapping the unsigned difference.
    if (primary && latestEnd && latestEnd != kNoEnd && item->End() > latestEnd)
        size = latestEnd > item->start ? latestEnd - item->start : 0;
    return d.AlignToCylinder(size, VALIGN_NEAREST);
}

// Fill a fresh record for each search, since a search writes the window it finds into the record
// it is given.
VPlanWindow WindowRecord(VLayoutItem* list, int primary, u32 latestStart, u32 latestEnd) {
    VPlanWindow w;
    w.first = list;
    w.bounded = primary ? 1 : 0;
    w.latestStart = latestStart;
    w.latestEnd = latestEnd ? latestEnd : kNoEnd;
    return w;
}

}  // namespace

// Takes the larger of a region that is free now and a window that could be pooled and shrunk into
// one. The list is passed by reference because merging may change its first item, and the caller
// must free it through the updated pointer.
u32 VDrive::GetMaxNewPartitionSize(VLayoutItem*& list, int primary, u32 latestStart, u32 latestEnd, u8 fsType) {
    list = MergeFreeItems(list);
    if (!list) return 0;
    u32 direct = 0;
    if (VLayoutItem* c = DirectCandidate(*this, list, primary, latestStart, latestEnd, 2 * CylinderSize(), nullptr))
        direct = CandidateSize(*this, c, primary, latestEnd);
    VPlanWindow w = WindowRecord(list, primary, latestStart, latestEnd);
    u32 count = 0;
    u32 largest = std::max(direct, FindLargestReclaimableWindow(&w, &count));
    // Only FS_FAT has a size ceiling here; the other types may use the whole window.
    if (fsType == FS_FAT) largest = std::min(largest, VPLAN_FAT_MAX);
    return AlignToCylinder(largest, VALIGN_DOWN);
}

u32 VDrive::GetRecommendedNewPartitionSize(VLayoutItem*& list, int primary, u32 latestStart, u32 latestEnd,
                                           u8 fsType) {
    // This call also merges the free items, so the searches below work on the merged list. Its
    // result caps the recommendation at the end.
    const u32 largest = GetMaxNewPartitionSize(list, primary, latestStart, latestEnd, fsType);
    if (!list) return 0;
    const u32 direct = 8 * CylinderSize();
    u32 size = 0;
    // A region of at least eight cylinders is proposed as it is. Unlike the maximum search, this
    // one falls back to the list's first item, so a disk without logical drives is searched too.
    if (VLayoutItem* c = DirectCandidate(*this, list, primary, latestStart, latestEnd, direct, list)) {
        size = CandidateSize(*this, c, primary, latestEnd);
    } else {
        VPlanWindow w = WindowRecord(list, primary, latestStart, latestEnd);
        size = FindLargestFreeWindow(&w);
        const bool small = list->drive ? size <= direct : size < VPLAN_MIN_NEW;
        if (small) {
            VPlanWindow r = WindowRecord(list, primary, latestStart, latestEnd);
            u32 count = 0;
            const u32 reclaimable = FindLargestReclaimableWindow(&r, &count);
            // With little free space the proposal depends on how many partitions can give. One
            // giver and seven reclaimable cylinders make 0.7 * 7 = 4.9, rounded down to 4 below;
            // two givers and twelve cylinders would make 12 / 3 = 4. With no giver the 0 is lifted
            // to the minimum by RunPlanner.
            if (count == 0)
                size = 0;
            else if (count == 1)
                size = static_cast<u32>(0.7 * reclaimable);
            else
                size = reclaimable / (count + 1);
        }
    }
    return AlignToCylinder(std::min(size, largest), VALIGN_DOWN);
}

KXRESULT VDrive::RunPlanner(int primary, u32 spare, u8 fsType, u32 os, u32 size, u32* smallest, u32* largest,
                            u32* recommended, VLayoutItem** out, const char* label, u32 mode) {
    if (out) *out = nullptr;
    // Checked before the layout list exists, so this return has nothing to free; *out is already
    // null, as it is on every failure.
    if (mode != VPLAN_MODE_SIZES && mode != VPLAN_MODE_PLAN && mode != VPLAN_MODE_CARRY_OUT)
        return VPLAN_ERR_UNKNOWN_MODE;
    VLayoutItem* list = CreateLayoutList();
    const bool room = LayoutHasTableRoom(list, primary);
    if (!room) {
        FreeLayoutList(list);
        return VPLAN_ERR_TABLE_FULL;
    }
    u32 latestStart = 0, latestEnd = 0;
    if (primary) {
        // A sizes run arrives with size 0, so the boot-limit refusal cannot trigger there. For a
        // logical drive both limits stay 0, which later code reads as no limit on the end.
        if (KXRESULT r = PrimaryLimits(*this, os, size, &latestStart, &latestEnd)) {
            FreeLayoutList(list);
            return r;
        }
    }
    const KXRESULT cannot = primary ? VPLAN_ERR_NO_PRIMARY_ROOM : VPLAN_ERR_NOT_CREATED;
    if (mode == VPLAN_MODE_SIZES) {
        const u32 most = GetMaxNewPartitionSize(list, primary, latestStart, latestEnd, fsType);
        const u32 least = GetMinNewPartitionSize(fsType);
        u32 proposed = GetRecommendedNewPartitionSize(list, primary, latestStart, latestEnd, fsType);
        // The order matters: raising to the minimum first and cutting to the maximum last keeps
        // the proposal within the maximum even when the minimum does not fit. The three figures
        // are handed out in that case too, along with the error.
        proposed = std::min(std::max(proposed, least), most);
        FreeLayoutList(list);
        if (largest) *largest = most;
        if (smallest) *smallest = least;
        if (recommended) *recommended = proposed;
        return most < least ? cannot : KX_OK;
    }
    FreeLayoutList(list);
    const int carryOut = mode == VPLAN_MODE_CARRY_OUT ? 1 : 0;
    size = AlignToCylinder(size, VALIGN_NEAREST);
    list = CreateLayoutList();
    VLayoutItem* freeItem = MakeRoomForPartition(list, primary, latestStart, latestEnd, size, carryOut);
    if (!freeItem || !PlaceNewPartition(freeItem, primary, fsType, label, size, carryOut)) {
        // Room-making and placing can both put a new item at the front, so the list is freed from
        // its real first item, found through the free item when there is one.
        FreeLayoutList(FirstLayoutItem(freeItem ? freeItem : list));
        return cannot;
    }
    list = PruneLayoutList(FirstLayoutItem(freeItem));
    // Only a plan with an out pointer hands the list over; the caller then owns it and releases it
    // with FreeLayoutList.
    if (carryOut || !out)
        FreeLayoutList(list);
    else
        *out = list;
    return KX_OK;
}

KXRESULT VDrive::PlanNewPartitionSize(int primary, u32 spare, u8 fsType, u32 os, u32* smallest, u32* largest,
                                      u32* recommended) {
    return RunPlanner(primary, spare, fsType, os, 0, smallest, largest, recommended, nullptr, "", VPLAN_MODE_SIZES);
}

KXRESULT VDrive::PlanNewPartition(int primary, u32 spare, u8 fsType, u32 os, u32 size, const char* label,
                                  VLayoutItem** list) {
    return RunPlanner(primary, spare, fsType, os, size, nullptr, nullptr, nullptr, list, label, VPLAN_MODE_PLAN);
}

KXRESULT VDrive::CreatePlannedPartition(int primary, u8 fsType, u32 os, u32 size, const char* label) {
    return RunPlanner(primary, 0, fsType, os, size, nullptr, nullptr, nullptr, nullptr, label, VPLAN_MODE_CARRY_OUT);
}

u32 VDrive::GetLargestCreatableSize() {
    VLayoutItem* list = CreateLayoutList();
    VPlanWindow w;
    w.first = list;
    // Counts free space only, with no shrinking and no primary limits, so it can be smaller than
    // what GetMaxNewPartitionSize offers.
    const u32 largest = list ? FindLargestFreeWindow(&w) : 0;
    FreeLayoutList(list);
    return std::min(largest, VPLAN_FAT_MAX);
}
