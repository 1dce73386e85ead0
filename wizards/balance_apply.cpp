// Carrying a redistribution out on the model: the partitions above the
// average shrink, every gap closes, the free space at the end is handed
// out from the last partition back, and what is left closes up again.
// Each step is a model edit that queues its batch operation.
#include <algorithm>
#include <memory>
#include <vector>

#include "balance_shares.h"
#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "wizards/balance.h"

namespace {

// Spreads a drive's spare room by editing the model in four passes. ApplyRebalance shrinks the
// shares above the average, has CloseGaps push everything towards the front so that the free space
// gathers at the end, walks from the last partition back to hand that space out, and closes what
// remains. Moves and resizes go through limits fetched anew for the partition at hand, because
// earlier edits change its surroundings. A step that fails ends the run, and the edits before it
// are not taken back here.
KXRESULT MoveTo(VPartition* p, u32 sector) {
    std::unique_ptr<VLimits> limits{p->GetLimits(0, VLIM_PLAN)};
    if (!limits) return VM_ERR_NO_MEMORY;
    limits->SetStartSector(sector, 0);
    return p->Resize(limits.get(), 1);
}

// A container's bounds are set as they are: its limits are those of the
// drives it holds.
KXRESULT SetContainer(VPartition* container, u32 start, u32 end) {
    std::unique_ptr<VLimits> limits{container->GetLimits(0, VLIM_PLAN)};
    if (!limits) return VM_ERR_NO_MEMORY;
    limits->start = start;
    // The end is exclusive: 1000 to 5000 gives 4000 sectors. It must not lie below start, or the
    // unsigned difference wraps.
    limits->size = end - start;
    return container->Resize(limits.get(), 1);
}

VPartition* Last(VDrive& d) {
    VPartition* last = d.First();
    while (last && last->Next()) last = last->Next();
    return last;
}

bool IsLogical(const VPartition* p) { return p->Kind() == VPART_LOGICAL; }

// The partitions from node on that are not free, in order; they outlive the
// edits, which rebuild the free nodes.
std::vector<VPartition*> UsedFrom(VPartition* node, bool logical) {
    // The kind filter runs to the end of the list, so a walk for logical drives passes over
    // primaries and one for primaries takes in the container.
    std::vector<VPartition*> out;
    for (VPartition* p = node; p; p = p->Next())
        if (!p->IsFree() && IsLogical(p) == logical) out.push_back(p);
    return out;
}

VPartition* FreeBefore(VPartition* p) {
    VPartition* before = p->Prev();
    return before && before->IsFree() ? before : nullptr;
}

VPartition* FreeAfter(VPartition* p) {
    VPartition* after = p->Next();
    return after && after->IsFree() ? after : nullptr;
}

}  // namespace

KXRESULT VDrive::CompactLogicalDrives(VPartition* container, int* endFree) {
    for (VPartition* p : UsedFrom(container->Next(), true)) {
        // Looked up after the previous move, which widens it: with gaps of 100 and 50, alignment
        // aside, the second drive moves down by 150.
        VPartition* gap = FreeBefore(p);
        if (gap && IsLogical(gap))
            if (KXRESULT r = MoveTo(p, gap->Start())) return r;
    }
    VPartition* last = container;
    for (VPartition* p = container->Next(); p && IsLogical(p); p = p->Next()) last = p;
    // Free space that begins at the container's own start does not count, as cutting there would
    // leave a container of size zero.
    const bool free = last != container && last->IsFree() && last->Start() > container->Start();
    if (endFree) *endFree = free;
    return free ? SetContainer(container, container->Start(), last->Start()) : KX_OK;
}

int VDrive::MoveExtendedLeft(VPartition* container, u32 sectors) {
    if (!container || !container->IsContainer()) return 0;
    // Only over free space: the container's bounds are set as they are.
    VPartition* gap = FreeBefore(container);
    // With the gap at 1000 and the container at 1500, 500 sectors pass and 501 do not; this also
    // keeps the subtraction below from wrapping.
    if (!gap || gap->Start() + sectors > container->Start()) return 0;
    if (SetContainer(container, container->Start() - sectors, container->End()) != KX_OK) return 0;
    int endFree = 0;
    return CompactLogicalDrives(container, &endFree) == KX_OK && endFree ? 1 : 0;
}

KXRESULT VDrive::CloseGaps(int final) {
    if (VPartition* container = GetExtendedPartition())
        if (KXRESULT r = CompactLogicalDrives(container, nullptr)) return r;
    VPartition* head = First();
    if (final && head && !head->IsFree() && head->FS() &&
        (head->FS()->GetFSType() == FS_BOOTMGR || head->FS()->GetFSType() == FS_UNKNOWN))
        head = head->Next();
    auto close = [&](VPartition* p, VPartition* gap) -> KXRESULT {
        if (!p->IsContainer()) return MoveTo(p, gap->Start());
        return MoveExtendedLeft(p, gap->Size()) ? KX_OK : VM_ERR_NO_ROOM;
    };
    if (head && head->IsFree() && head->Size() > CylinderSize() && head->Next()) {
        // Fetched before the edit, which may rebuild the free node in head; the walk below then
        // starts from a partition that lasts.
        VPartition* following = head->Next();
        if (KXRESULT r = close(following, head)) return r;
        head = following;
    }
    for (VPartition* p : UsedFrom(head, false)) {
        VPartition* gap = FreeBefore(p);
        if (gap && !IsLogical(gap))
            if (KXRESULT r = close(p, gap)) return r;
    }
    return KX_OK;
}

int VDrive::ApplyRebalance() {
    // The planner sets the refusal; it is used up here, and leaving the disk as it is counts as
    // success.
    if (AnalyzeBalance() == 0 || gRebalanceRefused) {
        gRebalanceRefused = 0;
        return 1;
    }
    std::vector<balance::Share> shares;
    s64 excess = 0;
    // The shares are picked by the same tests as in PlanRebalance; if the two drift apart, the
    // result no longer matches the layout shown.
    for (VPartition* p = First(); p; p = p->Next()) {
        VFileSystem* fs = p->FS();
        if (!fs) return 1;
        if (p->IsFree()) {
            excess += p->Size();
            continue;
        }
        u32 minimum = 0;
        const u32 flags = fs->GetPlanMark(&minimum);
        const u8 type = fs->GetFSType();
        const u32 used = fs->GetUsedSectors();
        if (!balance::IsData(type) || (flags & VPLAN_NO_RESIZE) || !used || shares.size() >= balance::kShares) continue;
        const s64 spare = static_cast<s64>(p->Size()) - balance::Need(used, flags, minimum);
        shares.push_back({p, type, p->Size(), flags, minimum, spare});
        excess += spare;
    }
    if (excess < 1 || shares.empty()) return 1;
    const s64 average = balance::Spread(shares, excess);

    for (balance::Share& s : shares) {
        const u32 size = balance::ShrunkSize(*this, s, average, s.partition->Start());
        if (size == s.size) continue;
        std::unique_ptr<VLimits> limits{s.partition->GetLimits(0, VLIM_PLAN)};
        if (!limits) return 0;
        limits->SetEndSector(s.partition->Start() + size, 1);
        if (s.partition->Resize(limits.get(), 1) != KX_OK) return 0;
        // Read back from the model, so that Growth later works with the size the partition really
        // got.
        s.size = s.partition->Size();
    }
    if (CloseGaps(0) != KX_OK) return 0;

    VPartition* last = Last(*this);
    // The hand-out draws on one free region at the very end; without it there is nothing to walk
    // back from.
    if (!last || !last->IsFree()) return 0;
    s64 left = last->Size();
    auto shareOf = [&](VPartition* p) {
        auto it = std::find_if(shares.begin(), shares.end(), [&](const balance::Share& s) { return s.partition == p; });
        return it == shares.end() ? nullptr : &*it;
    };
    for (VPartition* p = last->Prev(); p;) {
        if (p->IsFree()) {
            p = p->Prev();
            continue;
        }
        // Found before the edit: the edit rebuilds the free nodes between.
        VPartition* before = p->Prev();
        while (before && before->IsFree()) before = before->Prev();
        VPartition* gap = p->IsContainer() ? nullptr : FreeAfter(p);
        if (p->IsContainer()) {
            VPartition* lead = FreeAfter(p);
            if (lead && IsLogical(lead)) {
                VPartition* first = lead->Next();
                // With no drive left the container goes. Otherwise its start moves up to the first
                // drive's cylinder, freeing the room in front for earlier partitions.
                if (!first || !IsLogical(first)) {
                    if (DeletePartition(p, 1) != KX_OK) return 0;
                } else if (SetContainer(p, AlignToCylinder(first->Start(), VALIGN_DOWN), p->End()) != KX_OK) {
                    return 0;
                }
            }
        } else if (const balance::Share* s = shareOf(p); s && gap) {
            const s64 growth = balance::Growth(*this, *s, average, p->End(), std::min<s64>(left, gap->Size()));
            if (growth < 0) break;
            const u32 end = gap->End();
            std::unique_ptr<VLimits> limits{p->GetLimits(0, VLIM_PLAN)};
            if (!limits) return 0;
            // A partition at 1000 to 5000 with a gap of 2000 and a growth of 500 becomes 2500 to
            // 7000; the other 1500 now lie in front of it.
            limits->SetStartSector(static_cast<u32>(p->Start() + gap->Size() - growth), 0);
            if (growth > 0) limits->SetEndSector(end, 1);
            if (p->Resize(limits.get(), 1) != KX_OK) return 0;
            left -= growth;
        } else if (gap) {
            // Not a share, so it keeps its size and moves up by the whole gap, which passes to the
            // partition before it.
            if (MoveTo(p, p->Start() + gap->Size()) != KX_OK) return 0;
        }
        p = before;
    }
    return CloseGaps(1) == KX_OK ? 1 : 0;
}
