// Making room for a new partition: shrinking the partitions of a window,
// sliding them together, and placing the new partition in the free item
// that results (in the plan, or on the model).
#include <algorithm>
#include <cstring>
#include <memory>

#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "wizards/layout.h"
#include "wizards/planner.h"

namespace {

constexpr u32 kNoEnd = 0xFFFFFFFFu;

// Only these types are asked to shrink; swap, unformatted and unknown partitions can be moved at
// most.
bool GivesSpace(u8 type) {
    return type == FS_NTFS || type == FS_HPFS || type == FS_FAT || type == FS_FAT32 || type == FS_EXT2;
}

bool HasLatestEnd(u32 latestEnd) { return latestEnd != 0 && latestEnd != kNoEnd; }

// Both ends are included. A null end clears the marks through to the last item.
void ClearGivenUp(VLayoutItem* from, VLayoutItem* to) {
    for (VLayoutItem* p = from; p; p = p->next) {
        p->givenUp = 0;
        if (p == to) break;
    }
}

s32 CategoryOf(u8 type) {
    switch (type) {
    case FS_FAT:
    case FS_FAT32: return VCAT_FAT;
    case FS_NTFS: return VCAT_NTFS;
    case FS_HPFS: return VCAT_HPFS;
    case FS_EXT2:
    case FS_LINUX_SWAP: return VCAT_LINUX;
    case FS_UNFORMATTED: return VCAT_UNFORMATTED;
    default: return VCAT_OTHER;
    }
}

// A primary partition planned where the container's leading free space
// lies: the plan rebuilt the container from its first logical drive, so
// the model's container is pulled back to it too before the creation.
KXRESULT ClearContainerLead(VDrive& d, u32 start, u32 size) {
    VPartition* container = d.GetExtendedPartition();
    if (!container || container->Start() >= start + size || container->End() <= start) return KX_OK;
    VPartition* firstUsed = nullptr;
    // Walks the logical entries behind the container and stops at the first used one, or where the
    // logical run ends.
    for (VPartition* p = container->Next(); p && p->Kind() == VPART_LOGICAL && !firstUsed; p = p->Next())
        if (!p->IsFree()) firstUsed = p;
    if (!firstUsed) return KX_OK;
    // Rounding down keeps the track ahead of the drive inside the container: a first drive at
    // cylinder 14 plus one track puts the container's start at 14.
    const u32 newStart = d.AlignToCylinder(firstUsed->Start(), VALIGN_DOWN);
    if (newStart <= container->Start()) return KX_OK;
    std::unique_ptr<VLimits> limits(container->GetLimits(0, VLIM_CHANGE));
    if (!limits) return VM_ERR_NO_MEMORY;
    limits->start = newStart;
    // The end stays where it is; only the front moves, so the size shrinks by what the start
    // gains.
    limits->size = container->End() - newStart;
    return container->Resize(limits.get(), 1);
}

}  // namespace

// Tries the cheapest way first: a free region that fits as it is, then pooling free space by
// sliding partitions, then shrinking some before the slide. Returns the free item to place into,
// or null. The list pointer is updated along the way, and with carryOut the same steps change the
// model.
VLayoutItem* VDrive::MakeRoomForPartition(VLayoutItem*& list, int primary, u32 latestStart, u32 latestEnd, u32 size,
                                          int carryOut) {
    const u32 cylinder = CylinderSize();
    const u32 end = latestEnd ? latestEnd : kNoEnd;
    list = RemoveExtendedItems(list);
    if (!list) return nullptr;
    // Captures the list by reference, so the second call below searches the list as packed and
    // rebuilt.
    auto direct = [&](u32 wanted, VLayoutItem* fallback) -> VLayoutItem* {
        if (primary) return FindFreeItemForPrimary(list, wanted, latestStart, end);
        VLayoutItem* from = LastLogicalItem(list);
        if (!from) from = fallback;
        return from ? FindFreeItemForLogical(from, wanted) : nullptr;
    };
    if (VLayoutItem* found = direct(size, nullptr)) return found;
    // One cylinder less than asked is accepted from here on; PlaceNewPartition allows the same
    // shortfall.
    const u32 least = size > cylinder ? size - cylinder : 0;

    VPlanWindow window;
    window.first = list;
    window.bounded = primary ? 1 : 0;
    window.latestStart = latestStart;
    window.latestEnd = end;
    const u32 free = FindLargestFreeWindow(&window);
    bool shrink = free < least;
    // Enough free space is no use to a primary if it lies behind the latest end. These cases
    // shrink partitions as well, to open room further forward.
    if (!shrink && primary && HasLatestEnd(latestEnd)) {
        const VLayoutItem* last = LastLayoutItem(list);
        shrink = (window.limitWindow && window.windowEnd && window.windowEnd->start > latestEnd) ||
                 (!window.windowEnd && last->IsFree() && last->start > latestEnd);
    }
    if (shrink) {
        VPlanWindow reclaim;
        reclaim.first = list;
        reclaim.bounded = window.bounded;
        reclaim.latestStart = latestStart;
        reclaim.latestEnd = end;
        u32 count = 0;
        const u32 reclaimable = FindLargestReclaimableWindow(&reclaim, &count);
        // Gives up before anything has been changed.
        if (!count || reclaimable < least) return nullptr;
        // When the free space already covers the size, shrinking serves only the end limit, and
        // four cylinders are asked for. Otherwise it is the shortfall: 8 wanted and 6 free make 2.
        const u32 need = free < size ? size - free : AlignToCylinder(4 * cylinder, VALIGN_UP);
        const u32 given = ShrinkToFree(reclaim.windowStart, reclaim.windowEnd, reclaim.logicalRunStart, count,
                                       AlignToCylinder(need, VALIGN_DOWN), reclaimable - free, window.bounded, end,
                                       carryOut);
        // Falling short of the need is fine as long as the lenient size is reached. With 6
        // cylinders free and 8 wanted, a partition that gives 1 makes 7, which is enough.
        if (u64{free} + given < least) return nullptr;
        window = reclaim;
    }
    // The window's bounds stay items of the list: the window end and the
    // logical-run start are never free, and the packs return the new first
    // item of what they walked.
    VLayoutItem* first = window.windowStart;
    if (!primary || !window.logicalRunStart) {
        first = PackLeft(window.windowStart, window.windowEnd, carryOut);
    } else {
        // A primary cannot lie among the logical drives, so these go right and the partitions
        // before them go left, and the gap opens between the two groups. For 4 cylinders on the
        // tests' disk 0, TOOLS moves to 6-8 and the logical drives to 14-26, leaving 8-14.
        PackRight(window.logicalRunStart, window.windowEnd, carryOut);
        first = PackLeft(window.windowStart, window.logicalRunStart, carryOut);
    }
    // The packs deleted the free items they passed, so the gaps must become items again before a
    // free one can be found.
    list = FillLayoutGaps(FirstLayoutItem(first));
    list = RebuildExtendedItem(list);
    VLayoutItem* fallback = first;
    for (VLayoutItem* p = list; p; p = p->next)
        if (p == first) fallback = p;
    VLayoutItem* found = direct(least, fallback);
    list = FirstLayoutItem(found ? found : list);
    return found;
}

// Takes about need sectors from count partitions, walking the window from back to front in
// repeated passes, and returns what was really taken. That can be less than the need, so the
// caller must check it.
u32 VDrive::ShrinkToFree(VLayoutItem* windowStart, VLayoutItem* windowEnd, VLayoutItem* logicalRunStart, u32 count,
                         u32 need, u32 available, int bounded, u32 latestEnd, int carryOut) {
    // The need and the count are both divisors below.
    if (!windowStart || !count || !need) return 0;
    const u32 least = 2 * CylinderSize();
    // What the partitions can offer for each sector needed. An offer of 1 cylinder for a need of 2
    // gives 0.5, so a share of 2 cylinders is scaled down to 1.
    const double ratio = static_cast<double>(available) / need;
    u32 share = AlignToCylinder(need / count, VALIGN_UP);
    ClearGivenUp(windowStart, windowEnd);
    u32 left = count, total = 0, missing = need;
    bool firstPass = true, followsEmpty = false;
    // Every pass either gives, shortens the cycle or ends it; the cap only
    // guards against a model that takes no change.
    for (int pass = 0; pass < 256; ++pass) {
        bool gave = false;
        VLayoutItem* from = windowEnd ? windowEnd->previous : LastLayoutItem(windowStart);
        for (VLayoutItem* p = from; p && count; p = p == windowStart ? nullptr : p->previous) {
            if (!GivesSpace(p->type) || p->givenUp) continue;
            const u32 r = GetShrinkableSectors(p, least);
            if (!r) continue;
            bool chosen = false;
            u32 amount = r;
            if (!bounded || p->End() <= latestEnd) {
                // The same test as share * ratio <= r, so a partition is picked here only if it
                // can pay its scaled share.
                if (ratio <= 0 || share <= r / ratio) {
                    chosen = true;
                    amount = ratio > 0 ? AlignToCylinder(static_cast<u32>(share * ratio), VALIGN_UP) : share;
                }
            } else if (firstPass && count != 1) {
                // A partition that reaches past the latest end is left for a later pass while
                // there are others to ask, and it drops out of this cycle's count.
                --count;
                continue;
            } else {
                chosen = true;
                // A logical drive that can cover all that is missing within the limit gives just
                // that, because the logical run is packed to the right and its space opens in
                // front.
                if (logicalRunStart && p->logical && r >= missing && u64{p->start} + missing < latestEnd) {
                    amount = missing;
                } else {
                    // Space behind the latest end does not help, so the overhang is asked for on
                    // top. A partition ending 3 cylinders past the limit with 2 missing must give
                    // 5, and the need grows by the same 3.
                    const u32 over = p->End() - latestEnd;
                    amount = std::min<u64>(u64{over} + missing, r);
                    missing += over;
                    need += over;
                }
                amount = AlignToCylinder(amount, VALIGN_UP);
                // The decrement after the give brings this to 0 and ends the walk.
                count = 1;
            }
            // From the second pass on, a partition that cannot exceed the share gives all it has.
            if (!firstPass && !chosen && amount <= share) chosen = true;
            // After a pass in which nobody gave, any remaining partition is asked for the plain
            // share, cut to what it has.
            if (!chosen && followsEmpty) chosen = true, amount = share;
            if (!chosen) continue;
            const u32 give = std::min({amount, missing, r});
            const u32 before = p->size;
            if (p->SetPlannedSize(p->size - give, carryOut) != KX_OK) return total;
            // Measured from the item, since the size that was set need not be the one asked for.
            const u32 taken = before > p->size ? before - p->size : 0;
            p->givenUp = 1;
            gave = gave || taken > 0;
            total += taken;
            missing = missing > taken ? missing - taken : 0;
            if (count) --count;
            if (total >= need) return total;
        }
        if (followsEmpty) {
            // The partitions still counted gave nothing in two passes running, so they leave the
            // cycle. With 3 taking part and 2 still counted, the next cycle has 1; with none left
            // the search is over.
            left = left > count ? left - count : 0;
            if (!left) return total;
            count = 0;
        }
        followsEmpty = !gave;
        firstPass = false;
        // All have had their turn: start a new cycle with those that remain. This also keeps the
        // count above 0 for the division below.
        if (!count) {
            count = left;
            ClearGivenUp(windowStart, windowEnd);
            firstPass = true;
        }
        share = AlignToCylinder(missing / count, VALIGN_UP);
    }
    return total;
}

// Moves the window's partitions against each other from front to back, so each one goes into space
// the previous ones have already left. Returns the first item kept, or the window end when none
// is.
VLayoutItem* VDrive::PackLeft(VLayoutItem* windowStart, VLayoutItem* windowEnd, int carryOut) {
    VLayoutItem* p = windowStart;
    // A free lead of at most one cylinder is not worth closing. It stays in the list ahead of the
    // item returned, so the caller has to go back to the real first item.
    if (p && p->IsFree() && p->size <= CylinderSize() && p->next && p != windowEnd) p = p->next;
    VLayoutItem* first = nullptr;
    u32 at = p && p->previous ? p->previous->End() : 0;
    while (p && p != windowEnd) {
        // Read before the item may be deleted.
        VLayoutItem* following = p->next;
        if ((p->IsFree() || p->IsExtended()) && following) {
            p->Unlink();
            delete p;
        } else {
            if (!first) first = p;
            // An unknown partition is never moved; the next one is packed against its end.
            if (p->type != FS_UNKNOWN && !p->IsFree()) p->SetPlannedStart(at, carryOut);
            at = p->End();
        }
        p = following;
    }
    return first ? first : windowEnd;
}

// The mirror of PackLeft: from back to front, against the window end or, without one, the last
// whole cylinder.
VLayoutItem* VDrive::PackRight(VLayoutItem* runStart, VLayoutItem* windowEnd, int carryOut) {
    VLayoutItem* p = windowEnd ? windowEnd->previous : LastLayoutItem(runStart);
    u32 at = windowEnd ? windowEnd->start : AlignToCylinder(knownEnd, VALIGN_DOWN);
    VLayoutItem* first = windowEnd;
    while (p) {
        VLayoutItem* preceding = p == runStart ? nullptr : p->previous;
        if (p->IsFree() && p->previous) {
            p->Unlink();
            delete p;
        } else {
            first = p;
            // Ends at the cylinder the items after it begin at; a logical
            // drive's track lead must not push it past that.
            if (p->type != FS_UNKNOWN && !p->IsExtended() && at > p->size)
                p->SetPlannedStart(AlignToCylinder(at - p->size, VALIGN_DOWN), carryOut);
            at = p->start;
        }
        p = preceding;
    }
    return first;
}

// Puts the partition at the front of the free item and returns the size used, which can differ
// from the one asked for, or 0 on failure.
u32 VDrive::PlaceNewPartition(VLayoutItem* freeItem, int primary, u8 fsType, const char* label, u32 size,
                              int carryOut) {
    const u32 cylinder = CylinderSize();
    size = AlignToCylinder(size, VALIGN_DOWN);
    if (!freeItem || !freeItem->IsFree() || u64{freeItem->size} + cylinder < size) return 0;
    // Measured in whole cylinders: a logical drive's track lead must not
    // tell the model's list from the plan's.
    const u32 whole = AlignToCylinder(freeItem->size, VALIGN_DOWN);
    // A remainder of two cylinders or less is not left over: 4 cylinders asked in a region of 6
    // take all 6. A region up to one cylinder short is used whole as well.
    if (whole < size || whole - size <= 2 * cylinder) size = whole;
    if (!size) return 0;
    const u32 start = AlignToCylinder(freeItem->start, VALIGN_UP);
    const char* text = label ? label : "";
    if (!carryOut) {
        auto* item = new VLayoutItem;
        item->start = start;
        item->size = size;
        item->type = fsType;
        item->category = CategoryOf(fsType);
        item->logical = primary ? 0 : 1;
        item->kind = static_cast<s32>(primary ? VPART_PRIMARY : VPART_LOGICAL);
        // The rest behind a primary no longer counts as space among the logical drives.
        if (primary) freeItem->logical = 0;
        item->plannedView = std::make_unique<VFileSystem>(nullptr, '*', fsType);
        item->plannedView->SetVolLabel(text, static_cast<u32>(std::strlen(text)), 0);
        // A plain pointer into the view the item owns, valid only as long as plannedView is.
        item->fileSystem = item->plannedView.get();
        freeItem->InsertBefore(item);
        // The free item keeps what lies behind the new partition.
        const u32 freeEnd = freeItem->End();
        freeItem->start = std::min(item->End(), freeEnd);
        freeItem->size = freeEnd - freeItem->start;
        RebuildExtendedItem(FirstLayoutItem(item));
        return size;
    }
    // Must come before the search below, which looks for a free region at the planned start.
    if (primary && ClearContainerLead(*this, start, size) != KX_OK) return 0;
    for (VPartition* p = First(); p; p = p->Next()) {
        if (!p->IsFree()) continue;
        std::unique_ptr<VLimits> limits(p->GetLimits(0, VLIM_PLAN));
        if (!limits) return 0;
        const u32 ls = limits->start;
        // Accepts a free region that begins less than a cylinder before the planned start or up to
        // a cylinder and a track behind it, so one at cylinder 18 plus a track matches a start of
        // 18. The check on ls avoids an unsigned wrap near the start of the disk.
        if (!(start < ls + cylinder && (ls < cylinder || ls - cylinder < start + TrackSize()))) continue;
        limits->SetFSType(fsType, 1);
        limits->SetPartitionClass(primary ? VPART_PRIMARY : VPART_LOGICAL);
        limits->SetLabel(text, static_cast<u32>(std::strlen(text)), 0);
        limits->SetStartSector(start, 0);
        limits->SetSize(size);
        limits->SetFirstAvailableDriveLetter();
        // The first matching region decides; a refusal is not retried elsewhere.
        if (CreatePartition(p, limits.get()) != KX_OK) return 0;
        return size;
    }
    return 0;
}
