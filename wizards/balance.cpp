// How evenly a disk's spare room is spread over its data partitions, and
// the layout that would spread it evenly.
#include <algorithm>
#include <memory>
#include <vector>

#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "wizards/balance.h"
#include "wizards/layout.h"

int gRebalanceRefused = 0;

namespace {

constexpr std::size_t kShares = 24;

bool IsData(u8 type) { return type == FS_NTFS || type == FS_HPFS || type == FS_FAT || type == FS_FAT32; }

s64 Need(u32 used, u32 flags, u32 minimum) {
    if ((flags & VPLAN_MINIMUM) && used <= minimum) return minimum;
    return static_cast<s64>(used * 1.2);
}

// The boot limit as the walk over the primary-level items reaches item.
u32 LowerBootLimit(const VDrive& d, const VLayoutItem* item, u32 limit) {
    if (!item->logical && (item->type == FS_FAT || item->type == FS_NTFS))
        limit = std::min(limit, 65535 * u32{d.geometry.sectorsPerTrack});
    return limit;
}

void MoveFollowing(VLayoutItem* item, s64 delta) {
    for (VLayoutItem* p = item->next; p; p = p->next) p->start = static_cast<u32>(static_cast<s64>(p->start) + delta);
}

struct Share {
    VLayoutItem* item;
    s64 spare;
};

}  // namespace

int VDrive::AnalyzeBalance() {
    int fats = 0, index = 0;
    bool other = false;
    for (VPartition* p = First(); p; p = p->Next(), ++index) {
        const u8 t = p->FS() ? p->FS()->GetFSType() : FS_UNKNOWN;
        if ((t == FS_BOOTMGR || t == FS_UNKNOWN) && index > 0) return 0;
        if (t == FS_FAT)
            ++fats;
        else if (t != FS_EXTENDED && t != FS_FREE)
            other = true;
    }
    const bool onlyFat = fats == 1 && !other;
    const u32 fatLimit = VAllow64KClusters() ? VM_FAT_MAX_64K : VM_FAT_MAX;
    std::vector<s64> shares;
    s64 excess = 0;
    u64 freeTotal = 0, total = 0;
    for (VPartition* p = First(); p; p = p->Next()) {
        VFileSystem* fs = p->FS();
        if (!fs) return 0;
        const u8 t = fs->GetFSType();
        if (t == FS_FAT && onlyFat && u64{p->Size()} + CylinderSize() >= fatLimit) return 0;
        if (t == FS_NETWARE) return 0;
        if (t == FS_FREE) {
            freeTotal += p->Size();
            excess += p->Size();
        } else if (IsData(t) && !(fs->GetPlanMark(nullptr) & VPLAN_NO_RESIZE)) {
            total += p->Size();
            const s64 share = static_cast<s64>(p->Size()) - static_cast<s64>(fs->GetUsedSectors() * 1.2);
            if (shares.size() < kShares) shares.push_back(share);
            excess += share;
        }
    }
    if (shares.empty()) return 0;
    const s64 average = excess / static_cast<s64>(shares.size());
    double imbalance = static_cast<double>(freeTotal);
    for (s64 s : shares) imbalance += static_cast<double>(std::max<s64>(0, s - average));
    if (imbalance <= 0.06 * static_cast<double>(total)) return 0;
    return imbalance < 0.2 * static_cast<double>(total) ? 2 : 3;
}

VLayoutItem* VDrive::CompleteLayoutList(VLayoutItem* list) {
    list = FirstLayoutItem(list);
    if (!list) return list;
    if (list->IsExtended()) {
        VLayoutItem* lead = NewFreeItem(0, CylinderSize());
        list->InsertBefore(lead);
        list = lead;
    }
    u64 sum = 0;
    for (VLayoutItem* p = list; p; p = p->next)
        if (!p->IsExtended()) sum += p->size;
    // The tail reaches the known end and never passes it, also when the
    // items leave gaps between them.
    VLayoutItem* last = LastLayoutItem(list);
    if (sum + CylinderSize() < knownEnd && last->End() < knownEnd) {
        if (last->IsFree())
            last->size = knownEnd - last->start;
        else
            last->InsertAfter(NewFreeItem(last->End(), knownEnd - last->End()));
    }
    return list;
}

int VDrive::PlanRebalance(VLayoutItem** out, int* balanced) {
    *balanced = 0;
    // A refusal belongs to the plan that was refused, not to the next disk's.
    gRebalanceRefused = 0;
    VLayoutItem* list = CreateLayoutList();
    auto current = [&] {
        *out = CompleteLayoutList(list);
        return 1;
    };
    if (!list || AnalyzeBalance() == 0) return current();
    const u32 cylinder = CylinderSize();
    u32 limit = 1024 * cylinder;
    for (VLayoutItem* p = list; p; p = p->next) {
        if (p->logical) continue;
        limit = LowerBootLimit(*this, p, limit);
        if (u64{p->start} + 5 * cylinder > limit) p->beyondLimit = 1;
    }
    std::vector<Share> shares;
    s64 excess = 0;
    for (VLayoutItem* p = list; p; p = p->next) {
        if (!p->fileSystem) return current();
        if (p->IsFree()) {
            excess += p->size;
            continue;
        }
        u32 minimum = 0;
        const u32 flags = p->PlanMark(&minimum);
        if (!IsData(p->type) || (flags & VPLAN_NO_RESIZE) || !p->used || shares.size() >= kShares) continue;
        const s64 spare = static_cast<s64>(p->size) - Need(p->used, flags, minimum);
        shares.push_back({p, spare});
        excess += spare;
    }
    // Nothing to spread, or nobody to spread it over.
    if (excess <= 0 || shares.empty()) {
        *balanced = 1;
        *out = list;
        return 1;
    }
    const s64 average = excess / static_cast<s64>(shares.size());
    for (VLayoutItem* p = list; p;) {
        VLayoutItem* following = p->next;
        if (p->IsFree()) {
            if (p == list) list = following;
            p->Unlink();
            delete p;
        }
        p = following;
    }
    for (const Share& s : shares) {
        if (s.spare <= average) continue;
        VLayoutItem* p = s.item;
        u32 minimum = 0;
        const u32 flags = p->PlanMark(&minimum);
        s64 floor = (flags & VPLAN_MINIMUM) ? minimum : 0;
        if (std::unique_ptr<VLimits> limits{p->partition->GetLimits(0, VLIM_PLAN)})
            floor = std::max<s64>(floor, limits->minimumSize);
        const s64 wanted = std::max<s64>(static_cast<s64>(p->size) - (s.spare - average), floor);
        if (wanted >= p->size) continue;
        const s64 delta = p->size - wanted;
        p->size = static_cast<u32>(wanted);
        MoveFollowing(p, -delta);
    }
    auto grow = [&](VLayoutItem* p, s64 growth) -> s64 {
        s64 taken = growth;
        if (p->type == FS_FAT) {
            std::unique_ptr<VLimits> limits{p->partition->GetLimits(0, VLIM_PLAN_FULL)};
            const s64 largest = limits ? limits->GetLargestSize() : p->size;
            taken = std::clamp<s64>(largest - p->size, 0, growth);
        }
        p->size = static_cast<u32>(p->size + taken);
        MoveFollowing(p, taken);
        return growth - taken;
    };
    s64 leftover = 0;
    for (const Share& s : shares)
        if (s.spare < average) leftover += grow(s.item, average - s.spare);
    if (leftover > 0) {
        std::vector<VLayoutItem*> takers;
        for (VLayoutItem* p = list; p; p = p->next)
            if ((p->type == FS_NTFS || p->type == FS_HPFS || p->type == FS_FAT32) &&
                !(p->PlanMark(nullptr) & VPLAN_NO_RESIZE))
                takers.push_back(p);
        // Without a taker the leftover stays free space at the end.
        if (!takers.empty()) {
            const s64 part = leftover / static_cast<s64>(takers.size());
            for (VLayoutItem* p : takers) grow(p, part);
        }
    }
    for (VLayoutItem* p = list; p; p = p->next)
        if (p->IsExtended()) {
            u64 inside = 0;
            for (VLayoutItem* q = p->next; q && q->logical; q = q->next) inside += q->size;
            p->size = p->used = static_cast<u32>(inside);
            break;
        }
    limit = 1024 * cylinder;
    for (VLayoutItem* p = list; p; p = p->next) {
        if (p->logical) continue;
        limit = LowerBootLimit(*this, p, limit);
        if (!p->beyondLimit && u64{p->start} + 5 * cylinder > limit) {
            gRebalanceRefused = 1;
            FreeLayoutList(list);
            *out = CreateLayoutList();
            return 1;
        }
    }
    *out = CompleteLayoutList(list);
    return 1;
}
