// Where a partition may lie and how a planned range is applied to it, the
// extended container following along, and the resize that queues (or
// merges into) its adjust operation.
#include <algorithm>
#include <memory>

#include "core/ntlayer.h"
#include "engine/ntlayer.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

// Computes how far a partition may reach and applies a planned range to the model. Resize is the
// entry point: it rejects ranges that do not end on a cylinder, takes the identity, and calls
// ApplyLimits and through it ApplyRange, which first lets the extended container give way or grow
// and then relinks the node in start order. The container is itself resized through Resize, so the
// path is recursive and leaves the container's operation ahead of the partition's. At the end the
// new range is merged into an earlier adjust where possible, or queued as a new one.
u32 VPartition::GetCylinderRemainder() const {
    const VGeometry& g = Drive()->geometry;
    return Kind() == VPART_LOGICAL ? u32{g.sectorsPerTrack} * (g.heads ? g.heads - 1u : 0u) : firstCylinder;
}

// Sectors between the cylinder boundary and the start. With 16065 sectors per cylinder and
// firstCylinder at 16002 this is 63; a start on the boundary gives 0. A logical partition has one
// track in front of it.
u32 VPartition::GetCylinderLead() const {
    if (Kind() == VPART_LOGICAL) return Drive()->TrackSize();
    u32 cyl = Drive()->CylinderSize();
    return firstCylinder < cyl ? cyl - firstCylinder : 0;
}

// Ends are exclusive, so ranges that only touch do not overlap: a limit of 100 plus 50 sectors is
// clear of a partition starting at 150.
int VPartition::Overlaps(const VLimits* limits) const {
    return limits->start < End() && Start() < limits->start + limits->size;
}

// Walks back over free space and container nodes to the nearest used partition, whose end is the
// bound. The result is at most the current start.
u32 VPartition::GetMinStart(int) const {
    u32 result = Start();
    const VPartition* p = Prev();
    const VPartition* earliest = this;
    for (; p; p = p->Prev()) {
        if (!p->IsFree() && !p->IsContainer()) break;
        earliest = p;
    }
    if (p) result = p->End();
    else result = earliest->IsFree() ? Drive()->AlignToCylinder(earliest->Start(), VALIGN_DOWN) : earliest->Start();
    if (result >= Start()) return Start();
    // These kinds stay out of the first cylinder, so a bound of 0 becomes 16065 with 16065 sectors
    // per cylinder.
    const u32 cyl = Drive()->CylinderSize();
    if (Kind() == VPART_LOGICAL || IsContainer() || (Kind() == VPART_PRIMARY && firstCylinder == cyl))
        result = std::max(result, cyl);
    // Adds the lead back, so a primary that starts 63 sectors into its cylinder keeps that offset:
    // a bound of 0 becomes 63.
    if (!IsContainer()) result += GetCylinderLead();
    return std::min(result, Start());
}

u32 VPartition::GetMaxEnd(int) const {
    const VPartition* p = Next();
    // The container's own logical partitions lie inside it and must not count as obstacles.
    if (IsContainer())
        while (p && p->Start() < End()) p = p->Next();
    const VPartition* last = this;
    u32 result = 0;
    bool ended = false;
    for (; p; p = p->Next()) {
        if (!p->IsFree() && !p->IsContainer()) {
            // A logical partition needs the track in front of it. If the next one starts at 32193
            // with 63 sectors per track, the bound is 32130.
            result = p->Kind() == VPART_LOGICAL ? p->Start() - Drive()->TrackSize() : p->Start();
            ended = true;
            break;
        }
        last = p;
    }
    // With no used partition behind, the free space runs to the end of the last node passed.
    if (!ended) result = std::max(last->End(), End());
    // The bound is at least the current end, but is finally capped by the size of the disk.
    return std::min(std::max(result, End()), Drive()->totalSectors);
}

int VPartition::CanHold(const VPartition* source) const {
    if (Drive()->IsReadOnly() || !IsFree()) return 0;
    const VDrive* d = Drive();
    u32 usable = Start();
    // Logical space that starts on a cylinder boundary loses its first track. With 16065 sectors
    // per cylinder and 63 per track, space from 16065 is usable from 16128, and a source of 16002
    // sectors needs it to reach 32130.
    if (Kind() == VPART_LOGICAL && d->AlignToCylinder(Start(), VALIGN_DOWN) == Start()) usable += d->TrackSize();
    u64 end = d->AlignToCylinder(usable + source->Size(), VALIGN_UP);
    if (end > End()) return 0;
    // A copy outside the container also needs a free slot in the primary table.
    return Kind() == VPART_LOGICAL || !d->IsPrimaryTableFull();
}

VLimits* VPartition::GetLimits(int clusterAnalysis, int mode) { return FS()->GetLimits(clusterAnalysis, mode); }

namespace {

// A planned range for the container: the caller sets start and size.
std::unique_ptr<VLimits> ContainerLimits(VPartition* container) {
    return std::unique_ptr<VLimits>(container->GetLimits(0, VLIM_CHANGE));
}

// Goes through Resize, so the container gets its own batch operation. Free space is not rebuilt
// here, because the outer edit is still under way and does that itself.
KXRESULT ResizeContainer(VPartition* container, u32 start, u32 end) {
    auto limits = ContainerLimits(container);
    if (!limits) return VM_ERR_NO_MEMORY;
    limits->start = start;
    limits->size = end - start;
    return container->Resize(limits.get(), 0);
}

// Looks for the first used logical partition other than self, which may itself be turning from one
// kind into the other.
bool UsedLogicalInside(VPartition* container, VPartition* self, VPartition** first) {
    for (VPartition* p = container->Next(); p && p->Kind() == VPART_LOGICAL; p = p->Next())
        if (!p->IsFree() && p != self) {
            *first = p;
            return true;
        }
    return false;
}

}  // namespace

// Must run while the node still has its old range and already has its new class: oldStart tells
// where it came from, Kind() how it counts now. The container is enlarged, cut back or deleted to
// suit.
KXRESULT VPartition::FollowContainer(VLimits* limits, bool kindChanged, u32 oldStart) {
    VDrive* d = Drive();
    VPartition* container = d->GetExtendedPartition();
    // Also ends the recursion, since resizing the container comes back here with the container as
    // this.
    if (!container || container == this) return KX_OK;
    const u32 start = limits->start, end = limits->start + limits->size;
    if (Kind() == VPART_LOGICAL) {
        // The container must hold the logical partition and the track in front of it.
        if (start >= container->Start() + d->TrackSize() && end <= container->End()) return KX_OK;
        // The inner min keeps the subtraction from wrapping below zero. With 16065 sectors per
        // cylinder, a logical start of 16128 less a track of 63 gives 16065; min and max against
        // the old bounds mean the container can only grow here.
        u32 cStart = std::min(container->Start(), d->AlignToCylinder(start - std::min(start, d->TrackSize()), VALIGN_DOWN));
        u32 cEnd = std::max(container->End(), d->AlignToCylinder(end, VALIGN_UP));
        return ResizeContainer(container, cStart, cEnd);
    }
    if (Kind() != VPART_PRIMARY) return KX_OK;
    const u32 cs = container->Start(), ce = container->End();
    if (!(start < ce && cs < end)) {
        // A primary that jumps over the container leaves no room for it.
        bool wasBefore = oldStart < cs, isBefore = start < cs;
        if (wasBefore != isBefore) return d->DeletePartition(container, 0);
        return KX_OK;
    }
    // The container can end only on a cylinder, so the primary's new start is rounded down for the
    // comparisons below.
    const u32 low = d->AlignToCylinder(start, VALIGN_DOWN);
    if (cs >= low && ce <= end) return d->DeletePartition(container, 0);
    // The primary covers the front of the container. One that came from before it pushes the
    // container's start back: a container from 32130 to 80325 and a primary ending at 48195 leave
    // 48195 to 80325. One that came from behind deletes it.
    if (cs >= low && cs < end) {
        if (oldStart <= cs || kindChanged) return ResizeContainer(container, d->AlignToCylinder(end, VALIGN_UP), ce);
        return d->DeletePartition(container, 0);
    }
    // The primary lies within the container and only one side can remain. The first used logical
    // partition decides which; if there is none, the side away from where the primary came from is
    // kept.
    if (end > cs && end < ce) {
        VPartition* firstUsed = nullptr;
        if (UsedLogicalInside(container, this, &firstUsed)) {
            if (firstUsed->Start() < start) return ResizeContainer(container, cs, low);
            return ResizeContainer(container, d->AlignToCylinder(end, VALIGN_UP), ce);
        }
        if (oldStart < cs) return ResizeContainer(container, d->AlignToCylinder(end, VALIGN_UP), ce);
        return ResizeContainer(container, cs, low);
    }
    // Here the primary covers the tail, so the container keeps its front part, unless the primary
    // came from before it and had to cross it.
    if (oldStart >= cs || kindChanged) return ResizeContainer(container, cs, low);
    return d->DeletePartition(container, 0);
}

// Switches between paired type bytes as the range crosses the below1024 bound. A primary of type
// 0x06 with 0x20000 sectors becomes 0x0E when it ends past the bound and 0x06 again when it comes
// back. Other types, such as 0x07, are untouched.
void VPartition::ApplyTypeForRange() {
    const bool plain = End() <= Drive()->below1024 || Size() < 0x10000 || Kind() == VPART_LOGICAL;
    u8& t = entry.type;
    if (plain) {
        if (t == 0x0C) t = 0x0B;
        else if (t == 0x0E) t = 0x06;
        else if (t == 0x0F) t = 0x05;
    } else {
        if (t == 0x05) t = 0x0F;
        else if (t == 0x06) t = 0x0E;
        else if (t == 0x0B) t = 0x0C;
    }
}

KXRESULT VPartition::ApplyRange(VLimits* limits) {
    const bool kindChanged = limits->partitionClass != Kind();
    const u32 oldStart = Start();
    // Set before FollowContainer, which branches on the new class.
    if (kindChanged) partClass = limits->partitionClass;
    if (kindChanged || limits->start != Start() || limits->size != Size()) {
        if (KXRESULT r = FollowContainer(limits, kindChanged, oldStart)) return r;
        entry.SetRange(limits->start, limits->size);
        // Keep start order: a primary that now lies before the container
        // precedes it, a logical one follows it.
        VDrive* d = Drive();
        d->Unlink(this);
        d->InsertSorted(this);
    }
    const u32 cyl = Drive()->CylinderSize();
    // The added 1 makes a start on a boundary count as a full cylinder: with 16065 sectors per
    // cylinder, 16065 gives 32130 - 16065 = 16065, and 63 gives 16002.
    firstCylinder = Drive()->AlignToCylinder(Start() + 1, VALIGN_UP) - Start();
    if (cyl && firstCylinder > cyl) firstCylinder = cyl;
    // Needs the final range and class, so it comes after both are set.
    ApplyTypeForRange();
    return KX_OK;
}

KXRESULT VPartition::ApplyLimits(VLimits* limits, int hide) {
    const u32 oldSize = Size();
    if (KXRESULT r = ApplyRange(limits)) return r;
    // A view that stays is adjusted to the new size in place; a different file system gets a new
    // view from SetFileSystem below.
    if (FS()->GetFSType() == limits->fsCode)
        if (KXRESULT r = FS()->UpdateForSize(limits, oldSize)) return r;
    if (KXRESULT r = SetFileSystem(limits->fsCode, limits->labelText.c_str(),
                                   static_cast<u32>(limits->labelText.size()), limits->labelType))
        return r;
    if (hide) return Hide(0);
    return KX_OK;
}

namespace {

// Operations on another partition that may stand between an adjust and its merge. Any type not
// listed here ends the search for the earlier adjust.
bool KeepsMergeCandidate(s16 type) {
    switch (type) {
    case BATCH_FORMAT: case BATCH_CONVERT: case BATCH_BADSECTOR_RETEST: case BATCH_HIDE: case BATCH_UNHIDE:
    case BATCH_CHANGE_DRIVELETTER: case BATCH_SET_ACTIVE: case BATCH_LABEL:
        return true;
    default:
        return false;
    }
}

// The engine carries out a FAT adjust that keeps the size but changes the
// start as a plain move and leaves the volume's layout as it is: a cluster or
// root change merged into such an operation would be lost.
bool MergeLosesLayout(const KXBatchAdjust* candidate, u32 start, u32 end, const VFatLimits* limits) {
    if (!limits || candidate->GetOperationType() != BATCH_ADJUST_FAT) return false;
    const UNIQUE_PARTITION_ID& id = candidate->id;
    const u32 size = id.endSector - id.startSector;
    // Measured from the range before the earlier adjust, not from the current one. With that range
    // at 1000 to 5000, a result of 2000 to 6000 is a move, whatever the steps in between were.
    const bool resultIsMove = start != id.startSector && end - start == size;
    if (!resultIsMove) return false;
    const bool candidateIsMove = candidate->newStart != id.startSector && candidate->newEnd - candidate->newStart == size;
    const auto* fat = static_cast<const KXBatchFATAdjust*>(candidate);
    const bool sameLayout = fat->clusterBytes == limits->clusterBytes && fat->rootEntries == limits->GetRootEntries() &&
                            fat->fatType == limits->FatTypeByte();
    // If the earlier operation was already a plain move with this same layout, merging loses
    // nothing.
    return !(candidateIsMove && sameLayout);
}

}  // namespace

KXRESULT VPartition::Resize(VLimits* limits, int rebuildFreeSpace) {
    if (IsFree()) return KX_OK;
    const bool fat = limits->fsCode == FS_FAT || limits->fsCode == FS_FAT32;
    auto* fatLimits = fat ? dynamic_cast<VFatLimits*>(limits) : nullptr;
    // An unchanged range is a no-op only if the file system stays too and, for FAT, the cluster
    // size and root entries; otherwise the layout change still has to be queued.
    if (limits->start == Start() && limits->size == Size()) {
        if (!fat && FS()->GetFSType() == limits->fsCode) return KX_OK;
        if (fatLimits && FS()->GetFSType() == limits->fsCode) {
            auto* view = static_cast<VFatFileSystem*>(FS());
            if (fatLimits->rootEntries == view->rootEntries && fatLimits->clusterBytes == view->clusterBytes)
                return KX_OK;
        }
    }
    VDrive* d = Drive();
    VEngine* engine = Engine();
    const u32 cyl = d->CylinderSize();
    // Refused before the identity is taken, so the model and the batch stay as they were. Only the
    // end is checked; a start may lie inside a cylinder.
    if (cyl && (limits->start + limits->size) % cyl != 0) return VM_ERR_NOT_ALIGNED;
    VIdentity identity = engine->TakeIdentity(this);
    auto* fatView = fatLimits ? dynamic_cast<VFatFileSystem*>(FS()) : nullptr;
    // Read before ApplyLimits, which may change the kind in place.
    const u8 oldKind = fatView ? fatView->fatKind : 0;
    if (KXRESULT r = ApplyLimits(limits, 0)) return r;
    // From FAT12 to FAT16 or back the engine types the volume by its new kind.
    if (fatView && fatView == FS() && fatView->GetFSType() == FS_FAT && fatView->fatKind != oldKind)
        entry.type = fatView->GetLayoutPartitionType();
    if (rebuildFreeSpace) d->RebuildFreeSpace(1);
    d->UpdateExtendedSpace();
    engine->UpdateLegalOperations();
    char letter = FS()->GetDriveLetter();
    // Changing the volume Windows runs from sets the flag for a second restart.
    if (letter != '*' && IsWindowsDrive(letter)) ntSet2ndRebootNeededFlag(1);

    KXBatchMgrBuild* builder = engine->Builder();
    KXBatchOperation* candidate = nullptr;
    // Finds the latest adjust of this partition that can still absorb the change. A later
    // operation of another sort on this partition drops it, and so does one on a neighbour on the
    // same disk that is not in the list above: a label change there keeps the candidate, another
    // adjust there drops it.
    for (KXBatchOperation* op = builder->lists.opHead; op; op = op->next) {
        s16 type = op->GetOperationType();
        if (op->id.modelPartitionId == PartitionId()) candidate = (type == BATCH_ADJUST || type == BATCH_ADJUST_FAT) ? op : nullptr;
        else if (op->id.diskNumber == d->diskNumber && !KeepsMergeCandidate(type)) candidate = nullptr;
    }
    if (candidate && MergeLosesLayout(static_cast<KXBatchAdjust*>(candidate), Start(), End(), fatLimits))
        candidate = nullptr;
    if (candidate) {
        auto* adjust = static_cast<KXBatchAdjust*>(candidate);
        // Only the target is overwritten; the operation's id keeps the range from before the first
        // adjust, so two resizes in a row become one step.
        adjust->newStart = Start();
        adjust->newEnd = End();
        // The earlier operation may be a plain adjust, which has no FAT fields to fill.
        if (fatLimits && candidate->GetOperationType() == BATCH_ADJUST_FAT) {
            auto* fatAdjust = static_cast<KXBatchFATAdjust*>(candidate);
            fatAdjust->clusterBytes = fatLimits->clusterBytes;
            fatAdjust->rootEntries = fatLimits->GetRootEntries();
            fatAdjust->fatType = fatLimits->FatTypeByte();
        }
        return engine->Queued(1, identity);
    }
    int added = fatLimits ? builder->AddFATAdjustOp(this, identity.id, fatLimits->clusterBytes, fatLimits->FatTypeByte(),
                                                    fatLimits->GetRootEntries(), letter)
                          : builder->AddAdjustOp(this, identity.id);
    return engine->Queued(added, identity);
}
