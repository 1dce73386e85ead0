// Building a drive's layout list and the edits that keep it one run of
// regions: extended items out, free items merged, gaps filled, the
// container rebuilt around the logical items.
#include <cstdio>

#include "vmodel/vdrive.h"
#include "vmodel/vpartition.h"
#include "wizards/layout.h"
#include "layout_internal.h"

// Links one item per region in the model's order and returns null for a drive without any. The
// caller owns the list and gives it back through FreeLayoutList.
VLayoutItem* VDrive::CreateLayoutList() {
    VLayoutItem* head = nullptr;
    VLayoutItem* tail = nullptr;
    for (VPartition* p = First(); p; p = p->Next()) {
        auto* item = new VLayoutItem(p);
        if (tail)
            tail->InsertAfter(item);
        else
            head = item;
        tail = item;
    }
    return head;
}

void VDrive::FreeLayoutList(VLayoutItem* item) {
    // Freeing may begin in the middle: the part in front is cut off here and stays a valid list.
    if (item && item->previous) item->previous->next = nullptr;
    while (item) {
        VLayoutItem* following = item->next;
        delete item;
        item = following;
    }
}

VLayoutItem* VDrive::PruneLayoutList(VLayoutItem* head) {
    head = FirstLayoutItem(head);
    const u32 cylinder = CylinderSize();
    // The walk starts behind the head, so the first item stays however small it is. Dropped
    // regions leave holes, since the neighbours are not stretched over them.
    for (VLayoutItem* p = head ? head->next : nullptr; p;) {
        VLayoutItem* following = p->next;
        if (p->size == 0 || (p->IsFree() && p->size < cylinder)) {
            p->Unlink();
            delete p;
        }
        p = following;
    }
    return head;
}

VLayoutItem* layout::RemoveExtended(VDrive& drive, VLayoutItem* item, VLayoutItem** keep) {
    VLayoutItem* head = FirstLayoutItem(item);
    for (VLayoutItem* p = head; p;) {
        VLayoutItem* following = p->next;
        if (p->IsExtended()) {
            // The drive remembers where the container was, so that RebuildExtendedItem can later
            // give it back the free space it had at its edges. Without a container in the list,
            // earlier figures stay as they are.
            drive.removedExtendedStart = p->start;
            drive.removedExtendedSize = p->size;
            if (p == head) head = following;
            // The followed pointer is cleared before the item is deleted, so the caller is not
            // left with a dangling one.
            if (keep && *keep == p) *keep = nullptr;
            p->Unlink();
            delete p;
        }
        p = following;
    }
    return head;
}

VLayoutItem* VDrive::RemoveExtendedItems(VLayoutItem* item) { return layout::RemoveExtended(*this, item, nullptr); }

VLayoutItem* layout::MergeFree(VDrive& drive, VLayoutItem* item, VLayoutItem** keep) {
    // The container goes first because it stands in the list between regions that may have to be
    // merged.
    VLayoutItem* head = RemoveExtended(drive, item, keep);
    if (head && head->IsFree() && head->start > 0) {
        // The model's own leading region begins behind the table's track,
        // at sector 63: that still counts as within the first track.
        const bool own = head->drive && head->start <= drive.TrackSize() && head->size > drive.CylinderSize();
        const bool made = !head->drive && head->start < VLAYOUT_LEADING_SLACK;
        if (own || made) {
            // The end stays where it was: 63:32067 becomes 0:32130.
            head->size += head->start;
            head->start = 0;
        }
    }
    // A free item takes in every free item that follows it, so no two free
    // items stay side by side.
    for (VLayoutItem* p = head; p; p = p->next) {
        while (p->IsFree() && p->next && p->next->IsFree()) {
            VLayoutItem* follower = p->next;
            // A hole between the two is taken in as well. With 0:100 and 150:50 the size first
            // becomes 150 and then 200.
            if (p->End() < follower->start) p->size = follower->start - p->start;
            p->size += follower->size;
            if (keep && *keep == follower) *keep = p;
            follower->Unlink();
            delete follower;
        }
    }
    return head;
}

VLayoutItem* VDrive::MergeFreeItems(VLayoutItem* item) { return layout::MergeFree(*this, item, nullptr); }

VLayoutItem* VDrive::FillLayoutGaps(VLayoutItem* item) {
    VLayoutItem* head = RemoveExtendedItems(item);
    if (!head) return nullptr;
    const u32 track = TrackSize();
    // Up to one track in front of a region is left alone here and below, since that is the usual
    // room for a partition table and not usable space.
    if (head->start > track) {
        VLayoutItem* lead = NewFreeItem(0, head->start);
        head->InsertBefore(lead);
        head = lead;
    }
    VLayoutItem* p = head;
    for (; p->next; p = p->next) {
        VLayoutItem* follower = p->next;
        if (follower->IsFree()) {
            if (follower->start > p->End()) {
                // A free follower is pulled back to close the hole and then cut to whole
                // cylinders: one cylinder starting 63 sectors behind its neighbour first gains
                // those 63 and then loses them at its end.
                follower->size += follower->start - p->End();
                follower->start = p->End();
            }
            follower->size = AlignToCylinder(follower->size, VALIGN_DOWN);
        } else if (follower->start > p->End() + track) {
            follower->InsertBefore(NewFreeItem(p->End(), follower->start - p->End()));
        }
    }
    // The loop stops on the last item, so p now marks where the known regions end.
    if (knownEnd > p->End() + track) p->InsertAfter(NewFreeItem(p->End(), knownEnd - p->End()));
    return head;
}

namespace {

// The free item joins the container being made.
void JoinContainer(VLayoutItem* item) {
    item->kind = static_cast<s32>(VPART_LOGICAL);
    item->logical = 1;
}

}  // namespace

// Puts one container in front of the first logical item, or corrects the one already there. A list
// without logical items comes back without a new container.
VLayoutItem* VDrive::RebuildExtendedItem(VLayoutItem* head) {
    head = FirstLayoutItem(head);
    VLayoutItem* firstLogical = FirstLogicalItem(head);
    VLayoutItem* lastLogical = LastLogicalItem(head);
    if (!firstLogical) return head;
    bool hasExtended = false;
    for (VLayoutItem* p = head; p; p = p->next) hasExtended = hasExtended || p->IsExtended();
    if (!hasExtended) {
        if (removedExtendedSize) {
            const u32 savedStart = removedExtendedStart;
            const u32 savedEnd = removedExtendedStart + removedExtendedSize;
            VLayoutItem* before = firstLogical->previous;
            // The track allows for the table in front of the first drive; only a larger distance
            // means that free space belonged to the old container.
            if (savedStart + TrackSize() < firstLogical->start && before && before->IsFree()) {
                // After the split the second half is the part inside the old container, so that
                // one joins.
                if (before->start < savedStart && before->SplitFree(savedStart)) before = before->next;
                JoinContainer(before);
                firstLogical = before;
            }
            VLayoutItem* after = lastLogical->next;
            if (savedEnd > lastLogical->End() && after && after->IsFree()) {
                // Free space that runs past the old end is cut there. If the container ended at
                // cylinder 30 and the free item runs from 22 to 32, only 22 to 30 joins.
                if (after->End() > savedEnd) after->SplitFree(savedEnd);
                JoinContainer(after);
                lastLogical = after;
            }
        }
        auto* container = new VLayoutItem;
        container->type = 5;
        container->kind = static_cast<s32>(VPART_EXTENDED);
        container->category = VLAYOUT_CAT_EXTENDED;
        container->logical = 0;
        std::snprintf(container->typeName, sizeof container->typeName, "%s", "Extended");
        // The bounds are taken after the free items have joined, so they cover those too.
        container->start = firstLogical->start;
        container->size = lastLogical->End() - firstLogical->start;
        firstLogical->InsertBefore(container);
        if (firstLogical == head) head = container;
    }
    VLayoutItem* container = firstLogical->previous;
    // A container standing anywhere but directly before the first logical item is left unchanged.
    if (!container || !container->IsExtended()) return head;
    const VLayoutItem* before = container->previous;
    if (container->start > firstLogical->start || (before && container->start < before->End())) {
        // The end is saved before the start moves, so the correction shifts only the front. The
        // comparison keeps the unsigned size from wrapping when the new start lies behind that
        // end.
        const u32 end = container->End();
        container->start = firstLogical->start;
        container->size = end > container->start ? end - container->start : 0;
    }
    const VLayoutItem* behind = lastLogical->next;
    // This comes after the start is settled because the size is counted from it. A container that
    // is too short or reaches into the next region ends with its last logical item.
    if (container->End() < lastLogical->End() || (behind && container->End() > behind->start))
        container->size = lastLogical->End() - container->start;
    return head;
}
