// How evenly a disk's spare room is spread over its data partitions, and
// the layout that would spread it evenly.
#include <algorithm>
#include <memory>
#include <vector>

#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "balance_shares.h"
#include "wizards/balance.h"
#include "wizards/layout.h"

int gRebalanceRefused = 0;

namespace {

// The boot limit as the walk over the primary-level items reaches item.
u32 LowerBootLimit(const VDrive& d, const VLayoutItem* item, u32 limit) {
    if (!item->logical && (item->type == FS_FAT || item->type == FS_NTFS))
        limit = std::min(limit, 65535 * u32{d.geometry.sectorsPerTrack});
    return limit;
}

// The items side by side from origin, each where the model puts a
// partition moved down to the end of the one before it: a logical drive
// one track into its cylinder, a container on a cylinder.
void PackLayout(VDrive& d, VLayoutItem* list, u32 origin) {
    u32 at = origin;
    for (VLayoutItem* p = list; p; p = p->next) {
        if (p->IsExtended()) {
            p->start = std::max(d.AlignToCylinder(at, VALIGN_UP), d.CylinderSize());
            at = p->start;
            continue;
        }
        const u32 down = d.AlignToCylinder(at, VALIGN_DOWN);
        const u32 lead = p->logical || down == 0 ? d.TrackSize() : 0;
        p->start = down + lead >= at ? down + lead : d.AlignToCylinder(at, VALIGN_UP) + lead;
        at = p->End();
    }
}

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
        } else if (balance::IsData(t) && !(fs->GetPlanMark(nullptr) & VPLAN_NO_RESIZE)) {
            total += p->Size();
            const s64 share = static_cast<s64>(p->Size()) - static_cast<s64>(fs->GetUsedSectors() * 1.2);
            if (shares.size() < balance::kShares) shares.push_back(share);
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
    std::vector<balance::Share> shares;
    std::vector<VLayoutItem*> items;
    s64 excess = 0, freeTotal = 0;
    for (VLayoutItem* p = list; p; p = p->next) {
        if (!p->fileSystem) return current();
        if (p->IsFree()) {
            excess += p->size;
            freeTotal += p->size;
            continue;
        }
        u32 minimum = 0;
        const u32 flags = p->PlanMark(&minimum);
        if (!balance::IsData(p->type) || (flags & VPLAN_NO_RESIZE) || !p->used || shares.size() >= balance::kShares)
            continue;
        const s64 spare = static_cast<s64>(p->size) - balance::Need(p->used, flags, minimum);
        shares.push_back({p->partition, p->type, p->size, flags, minimum, spare});
        items.push_back(p);
        excess += spare;
    }
    // Nothing to spread, or nobody to spread it over.
    if (excess <= 0 || shares.empty()) {
        *balanced = 1;
        *out = list;
        return 1;
    }
    const s64 average = balance::Spread(shares, excess);
    // A leading free region of up to a cylinder stays where it is; the
    // items are laid out again from where the rest began.
    u32 origin = list->start;
    if (list->IsFree() && list->size <= cylinder) origin = list->End();
    for (VLayoutItem* p = list; p;) {
        VLayoutItem* following = p->next;
        if (p->IsFree()) {
            if (p == list) list = following;
            p->Unlink();
            delete p;
        }
        p = following;
    }
    s64 space = freeTotal;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        VLayoutItem* p = items[i];
        const u32 shrunk = balance::ShrunkSize(*this, shares[i], average, p->start);
        space += p->size - shrunk;
        p->size = shrunk;
    }
    // Handed out from the last share back, as the execution does.
    for (std::size_t i = shares.size(); i-- > 0;) {
        VLayoutItem* p = items[i];
        const s64 growth = balance::Growth(*this, shares[i], average, p->End(), space);
        if (growth < 0) break;
        p->size = static_cast<u32>(p->size + growth);
        space -= growth;
    }
    PackLayout(*this, list, origin);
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
