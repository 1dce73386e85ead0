// What a partition can give up, and the planning windows: runs of items
// within which partitions can slide so that the run's free space becomes
// one region.
#include <algorithm>
#include <memory>

#include "layout_internal.h"
#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "wizards/layout.h"

namespace {

// The kinds of file system that can be made smaller. The reclaim count also uses this to tell
// partitions from free items.
bool GivesSpace(u8 type) {
    return type == FS_NTFS || type == FS_HPFS || type == FS_FAT || type == FS_FAT32 || type == FS_EXT2;
}

bool NonFreePrimary(const VLayoutItem* item) {
    return !item->IsFree() && item->kind == static_cast<s32>(VPART_PRIMARY);
}

// The first item from item on that is pinned or a partition outside the
// extended container.
VLayoutItem* RunEnd(VLayoutItem* item) {
    while (item && !item->IsPinned() && !NonFreePrimary(item)) item = item->next;
    // Null means that nothing stops the run before the end of the list.
    return item;
}

bool BelowLatestStart(const VPlanWindow& w, const VLayoutItem* item) {
    // A latest start of 0 means no limit. An item that starts exactly at the limit is not below
    // it.
    return !w.latestStart || item->start < w.latestStart;
}

// Copies only the results. The first item and the bounds in the caller's record stay as they were,
// and the count functions go on reading those bounds during the walk.
void CopyWindow(const VPlanWindow& from, VPlanWindow* to) {
    to->windowStart = from.windowStart;
    to->windowEnd = from.windowEnd;
    to->logicalRunStart = from.logicalRunStart;
    to->logicalWindow = from.logicalWindow;
    to->limitWindow = from.limitWindow;
}

// Walks the windows from the record's first item on; each window's sum
// comes from count(item, isWindowEnd). The best window lands in the record.
template <typename Count>
u32 LargestWindow(VDrive& drive, VPlanWindow* window, Count count) {
    // The walk moves its first item from window to window, so it works on a copy and leaves the
    // caller's alone.
    VPlanWindow w;
    w.first = window->first;
    w.bounded = window->bounded;
    w.latestStart = window->latestStart;
    w.latestEnd = window->latestEnd;
    VLayoutItem* first = w.first;
    // A free item of at most one cylinder in front of a container is left out, so the window
    // starts at the container itself.
    if (first && first->IsFree() && first->size <= drive.CylinderSize() && first->next && first->next->IsExtended())
        w.first = first->next;
    u32 best = 0;
    while (w.first) {
        NextPlanWindow(&w);
        u64 sum = 0;
        for (VLayoutItem* p = w.windowStart; p; p = p->next) {
            // The end item belongs to the window and is passed with a flag, so the count function
            // decides whether it adds anything. With a null end the loop runs to the end of the
            // list.
            sum += count(p, p == w.windowEnd);
            if (p == w.windowEnd) break;
        }
        // The sum is kept in 64 bits and capped, so a large total cannot wrap round and look
        // small.
        const u32 total = static_cast<u32>(std::min<u64>(sum, 0xFFFFFFFFu));
        // On a tie the earlier window stays. If no window has any space, the record's result
        // fields are not written at all.
        if (total > best) {
            best = total;
            CopyWindow(w, window);
        }
        // A logical or limit window is the last one looked at. An end equal to the first item
        // would give the same window again without end.
        if (w.logicalWindow || w.limitWindow || !w.windowEnd || w.windowEnd == w.first) break;
        w.first = w.windowEnd;
    }
    return best;
}

}  // namespace

u32 VDrive::GetShrinkableSectors(VLayoutItem* item, u32 least) {
    if (!item->fileSystem || item->IsExtended() || item->type == FS_UNKNOWN) return 0;
    if (item->IsFree()) return AlignToCylinder(item->size, VALIGN_DOWN);
    u32 floor = 0;
    // The mark's minimum is written to floor by the call that returns the flags, so floor is 0
    // only where no minimum is set.
    if (!GivesSpace(item->type) || (item->PlanMark(&floor) & VPLAN_NO_RESIZE)) return 0;
    // No file system gives up the room its data needs: the limits' smallest
    // size bounds every kind, not FAT32 alone.
    if (item->partition) {
        std::unique_ptr<VLimits> limits(item->partition->GetLimits(0, 0));
        if (limits) floor = std::max(floor, limits->minimumSize);
        if (item->type == FS_FAT32 && item->size <= floor) return 0;
    }
    if (AlignToCylinder(item->size, VALIGN_DOWN) < least) return 0;
    floor = std::max(floor, least);
    // The comparison keeps the unsigned subtraction from wrapping when the floor is above the
    // size. With a size of 8c-63 and a floor of 5c, 3c-63 is left, which rounds down to 2c.
    return floor < item->size ? AlignToCylinder(item->size - floor, VALIGN_DOWN) : 0;
}

// Picks one of three shapes. An unbounded record with logical items gets the run around them. A
// bounded one gets the logical run if its first item can slide and starts below the latest start.
// Otherwise the window goes from the first item to the next pinned one, or to a partition at or
// past the latest start.
void NextPlanWindow(VPlanWindow* w) {
    VLayoutItem* first = w->first;
    w->windowStart = first;
    w->windowEnd = nullptr;
    w->logicalRunStart = nullptr;
    w->logicalWindow = 0;
    w->limitWindow = 0;
    VLayoutItem* last = LastLogicalItem(first);
    if (!w->bounded && last) {
        w->logicalWindow = 1;
        VLayoutItem* start = last;
        while (start != first && start->previous && !start->IsPinned()) start = start->previous;
        w->windowStart = start;
        w->windowEnd = RunEnd(last);
        return;
    }
    if (w->bounded && last) {
        VLayoutItem* firstLogical = FirstLogicalItem(first);
        if (!firstLogical->IsPinned() && BelowLatestStart(*w, firstLogical)) {
            // The last pinned item before the logical run becomes the start, since nothing in
            // front of it can slide past it. Without one the window starts at the first item.
            for (VLayoutItem* p = first; p != firstLogical; p = p->next)
                if (p->IsPinned()) w->windowStart = p;
            VLayoutItem* run = firstLogical;
            while (run && run->IsFree() && run->logical) run = run->next;
            w->logicalRunStart = run;
            w->windowEnd = RunEnd(run);
            w->limitWindow = 1;
            return;
        }
    }
    const bool limited = w->bounded && w->latestStart;
    // Starts at the second item, so a pinned first item, usually the end of the window before,
    // does not end its own window at once.
    VLayoutItem* end = first ? first->next : nullptr;
    while (end && !end->IsPinned() && !(limited && !end->IsFree() && end->start >= w->latestStart)) end = end->next;
    w->windowEnd = end;
    if (limited && end && end->start >= w->latestStart) {
        w->limitWindow = 1;
        // The end lies past the limit, so it is taken back through the logical items in front of
        // it to the earliest partition of that run. Free items are passed over, and the window's
        // start is the furthest it can go.
        for (VLayoutItem* p = end->previous; p && p->kind == static_cast<s32>(VPART_LOGICAL); p = p->previous) {
            if (!p->IsFree()) w->windowEnd = p;
            if (w->windowEnd == w->windowStart) break;
        }
    }
}

u32 VDrive::FindLargestFreeWindow(VPlanWindow* window) {
    return LargestWindow(*this, window, [&](VLayoutItem* p, bool) -> u32 {
        if (!p->IsFree()) return 0;
        if (!window->bounded) return AlignToCylinder(p->size, VALIGN_DOWN);
        // Both tests come before the subtraction, which would wrap for an item at or past the
        // latest end. A free item from 2c to 6c with a latest end of 4c counts as 2c.
        if (!BelowLatestStart(*window, p) || window->latestEnd <= p->start) return 0;
        return AlignToCylinder(std::min(p->End(), window->latestEnd) - p->start, VALIGN_DOWN);
    });
}

u32 VDrive::FindLargestReclaimableWindow(VPlanWindow* window, u32* count) {
    if (count) *count = 0;
    const u32 least = 2 * CylinderSize();
    return LargestWindow(*this, window, [&](VLayoutItem* p, bool isEnd) -> u32 {
        // A partition that ends a window is left for the next one, where it comes first, so it is
        // neither added nor counted twice.
        if (isEnd && !p->IsFree()) return 0;
        const u32 give = GetShrinkableSectors(p, least);
        // Counts over all the windows walked, not just the best one, and before the bounds are
        // applied.
        if (count && give && GivesSpace(p->type)) ++*count;
        if (!window->bounded) return give;
        if (!BelowLatestStart(*window, p)) return 0;
        if (p->End() <= window->latestEnd) return give;
        // Only what it gives below the latest end counts; nothing when its
        // give-up starts past it.
        const u32 from = p->start + (p->size - give);
        return window->latestEnd > from ? AlignToCylinder(window->latestEnd - from, VALIGN_DOWN) : 0;
    });
}

VLayoutItem* VDrive::FindFreeItemForPrimary(VLayoutItem* item, u32 size, u32 latestStart, u32 latestEnd) {
    // Merging can delete items, so after this call the caller should not rely on pointers into the
    // old list.
    for (VLayoutItem* p = MergeFreeItems(item); p; p = p->next) {
        // Here an item that starts exactly at the latest start is still accepted, unlike in the
        // windows.
        if (latestStart && p->start > latestStart) return nullptr;
        // Added in 64 bits, because a start near the top of the 32-bit range plus the size could
        // wrap and seem to fit.
        const bool fits = u64{p->start} + size <= latestEnd;
        const bool level = p->kind == 0 || p->kind == static_cast<s32>(VPART_PRIMARY) || p->logical;
        if (p->IsFree() && p->size >= size && fits && level) return p;
    }
    return nullptr;
}

VLayoutItem* VDrive::FindFreeItemForLogical(VLayoutItem* item, u32 size) {
    VLayoutItem* from = item;
    // Merging may absorb the item the search should start from, so its address is passed along and
    // can be updated; if it comes back null, the search starts at the head.
    VLayoutItem* head = layout::MergeFree(*this, item, &from);
    if (!from) from = head;
    bool logicalPartition = false;
    for (VLayoutItem* p = head; p; p = p->next) logicalPartition = logicalPartition || (p->logical && !p->IsFree());
    for (VLayoutItem* p = from; p; p = p->next) {
        // Once a logical drive exists, a new one has to join its run, and a primary partition in
        // between would cut it off. The starting item is exempt, so a search may begin at a
        // primary.
        if (logicalPartition && p != from && NonFreePrimary(p)) return nullptr;
        if (p->IsFree() && p->size >= size) return p;
    }
    return nullptr;
}
