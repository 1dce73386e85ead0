// Each operation line's change of the layout, applied in file order onto the
// configuration lines.
#include "engine/batch_plan.h"

#include <algorithm>

#include "core/kxdebug.h"
#include "core/limits.h"
#include "engine/batch_file.h"
#include "engine/batch_format.h"
#include "engine/batch_ops.h"

namespace {

// The container and the link entries inside it count alike: only an extended-class identity finds
// them, and both drop out of the comparison once their disk's links have changed.
bool IsLink(u8 kind) { return kind == FS_EXTENDED || kind == FS_EPBR; }

// Goes by disk, class and place only; a differing type or file system does not prevent a match.
// The returned pointer goes into plan->parts and is invalid after the next push_back or erase
// there.
BATCH_PLANNED_PART* Named(BATCH_PLAN* plan, const UNIQUE_PARTITION_ID& id) {
    if (id.endSector <= id.startSector) return nullptr;
    for (BATCH_PLANNED_PART& p : plan->parts) {
        if (p.disk != id.diskNumber || IsLink(p.kind) != (id.partClass == BATCH_CLASS_EXTENDED)) continue;
        if (p.placeKnown && p.start == id.startSector && p.count == id.endSector - id.startSector) return &p;
        // A later line names the made partition where the engine put it.
        if (!p.placeKnown && id.startSector >= p.start && u64{id.endSector} <= u64{p.start} + p.count) {
            // The region shrinks to the named range: a copy planned for 32130 to 64260 and later
            // named at 32193 with 16002 sectors is from now on found, and compared, at exactly
            // that place.
            p.start = id.startSector;
            p.count = id.endSector - id.startSector;
            p.placeKnown = true;
            return &p;
        }
    }
    return nullptr;
}

void LinksChanged(BATCH_PLAN* plan, u16 disk) {
    if (std::find(plan->linksChanged.begin(), plan->linksChanged.end(), disk) == plan->linksChanged.end())
        plan->linksChanged.push_back(disk);
}

// A change of a logical drive or of the container moves, makes or drops
// the links of the container.
void Touched(BATCH_PLAN* plan, const UNIQUE_PARTITION_ID& id) {
    // The identity's class decides, not the planned kind, so this also works after the entry has
    // been erased.
    if (id.partClass != BATCH_CLASS_PRIMARY) LinksChanged(plan, id.diskNumber);
}

// A partition made in the free region [start, end).
bool Add(BATCH_PLAN* plan, u16 disk, u32 start, u32 end, u8 type, u8 kind) {
    if (end <= start) return false;
    // Place and type go in as unknown, since the engine chooses both inside the region. The kind
    // stays binding.
    plan->parts.push_back({disk, start, end - start, type, kind, false, false});
    return true;
}

// Only a change between the two FAT kinds alters the result; FAT32 adjusted with FAT32 limits, for
// example, keeps the identity's kind.
u8 KindAfterFatAdjust(const KXBatchFATAdjust& op) {
    if (op.id.fsKind == FS_FAT && op.fatType == FAT_LIMITS_FAT32) return FS_FAT32;
    if (op.id.fsKind == FS_FAT32 && op.fatType == FAT_LIMITS_FAT16) return FS_FAT;
    return op.id.fsKind;
}

// Create and copy come first because they add an entry, and a create's identity is free space,
// which the plan does not hold. The other operations need their partition in the plan as the
// earlier ones left it.
bool Apply(BATCH_PLAN* plan, const KXBatchOperation& op) {
    const UNIQUE_PARTITION_ID& id = op.id;
    switch (op.GetOperationType()) {
    case BATCH_CREATE: {
        const auto& c = static_cast<const KXBatchCreate&>(op);
        if (c.newClass != BATCH_CLASS_PRIMARY) LinksChanged(plan, id.diskNumber);
        return Add(plan, id.diskNumber, c.newStart, c.newEnd, c.newType, c.fsKind);
    }
    case BATCH_COPY: {
        const auto& c = static_cast<const KXBatchCopy&>(op);
        // The source stays as it is, but it must exist; the lookup also fixes its place if an
        // earlier line made it.
        if (!Named(plan, id)) return false;
        // The copy may land in the container as a logical drive.
        LinksChanged(plan, c.dstDisk);
        return Add(plan, c.dstDisk, c.dstStart, c.dstEnd, id.partType, id.fsKind);
    }
    default: break;
    }

    BATCH_PLANNED_PART* p = Named(plan, id);
    if (!p) return false;
    switch (op.GetOperationType()) {
    case BATCH_DELETE:
        plan->parts.erase(plan->parts.begin() + (p - plan->parts.data()));
        Touched(plan, id);
        return true;
    case BATCH_ADJUST:
    case BATCH_ADJUST_FAT: {
        const auto& a = static_cast<const KXBatchAdjust&>(op);
        if (a.newEnd <= a.newStart) return false;
        // Later lines must name the partition by this new place. Named has already made sure that
        // placeKnown is true.
        p->start = a.newStart;
        p->count = a.newEnd - a.newStart;
        if (op.GetOperationType() == BATCH_ADJUST_FAT) p->kind = KindAfterFatAdjust(static_cast<const KXBatchFATAdjust&>(op));
        p->typeKnown = false;
        Touched(plan, id);
        return true;
    }
    case BATCH_FORMAT:
        p->kind = static_cast<const KXBatchFormat&>(op).fsKind;
        p->typeKnown = false;
        return true;
    case BATCH_CONVERT:
        p->kind = static_cast<const KXBatchConvertTo&>(op).targetKind;
        p->typeKnown = false;
        return true;
    case BATCH_HIDE:
    case BATCH_UNHIDE:
        p->typeKnown = false;
        return true;
    // The label, the active flag, the letter and a retest leave the table's
    // starts, sizes and types as they are.
    default: return true;
    }
}

// Used on the planned and the live entries alike, so that both lists leave out the same kinds and
// their counts can be compared.
bool Compared(const BATCH_PLAN& plan, u16 disk, u8 kind) {
    if (kind == FS_FREE) return false;
    return !IsLink(kind) || std::find(plan.linksChanged.begin(), plan.linksChanged.end(), disk) == plan.linksChanged.end();
}

// The count breaks ties because a container and its first link can share a start: at 16065, the
// link of 63 sectors sorts before the container of 48195.
bool ByPlace(const BATCH_PLANNED_PART& a, const BATCH_PLANNED_PART& b) {
    return a.start != b.start ? a.start < b.start : a.count < b.count;
}

// A known place must match exactly, while an open region only has to contain the live entry: 32193
// plus 16002 ends at 48195, inside 32130 to 64260. The 64-bit sums keep a large start and count
// from wrapping back into the region.
bool Holds(const BATCH_PLANNED_PART& p, const BATCH_PLANNED_PART& l) {
    const bool place = p.placeKnown ? p.start == l.start && p.count == l.count
                                    : l.start >= p.start && u64{l.start} + l.count <= u64{p.start} + p.count;
    return place && (!p.kindKnown || p.kind == l.kind) && (!p.typeKnown || p.type == l.type);
}

}  // namespace

// Starts from an empty plan on each call. On false, which also covers a list shorter than done,
// the plan holds only the operations applied so far and must not be compared.
bool kxBatchPlanAfter(const KXBatchLists& lists, u16 done, BATCH_PLAN* plan) {
    plan->parts.clear();
    plan->linksChanged.clear();
    for (const PartitionConfigCheck* pc = lists.pcHead; pc; pc = pc->next)
        if (pc->fsKind != FS_FREE)
            plan->parts.push_back({pc->diskNumber, pc->startSector, pc->sectorCount, pc->partType, pc->fsKind, true});
    u16 i = 0;
    for (const KXBatchOperation* op = lists.opHead; op && i < done; op = op->next, ++i) {
        if (!Apply(plan, *op)) {
            dprintf("\nkxBatchPlanAfter: operation %u names no partition of the layout before it",
                    static_cast<unsigned>(i + 1));
            return false;
        }
    }
    return i == done;
}

bool kxBatchPlanAnyContent(BATCH_PLAN* plan, const UNIQUE_PARTITION_ID& id) {
    BATCH_PLANNED_PART* p = Named(plan, id);
    if (!p) return false;
    // The old kind stays stored, so Compared still counts the entry; only Holds stops looking at
    // its type and kind.
    p->typeKnown = false;
    p->kindKnown = false;
    return true;
}

bool kxBatchPlanMadeAnyContent(BATCH_PLAN* plan) {
    // Made partitions are appended, so the last entry is the one to loosen as long as its place is
    // open. The making operation must be the last one applied, because a label after it would
    // leave the same entry at the back.
    if (plan->parts.empty() || plan->parts.back().placeKnown) return false;
    plan->parts.back().typeKnown = false;
    plan->parts.back().kindKnown = false;
    return true;
}

KXRESULT kxBatchPlanCheckDisk(const BATCH_PLAN& plan, const disk_info_tag* di) {
    const u16 disk = static_cast<u16>(di->diskNumber);
    std::vector<BATCH_PLANNED_PART> planned, live;
    for (const BATCH_PLANNED_PART& p : plan.parts)
        if (p.disk == disk && Compared(plan, disk, p.kind)) planned.push_back(p);
    for (const partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
        if (Compared(plan, disk, pi->fsKind))
            live.push_back({disk, pi->startSector, pi->sectorCount, pi->type, pi->fsKind, true});
    // Sorting pairs entry k of the plan with entry k of the disk. An open region sorts by its own
    // start, so 32130 stands in for a copy found at 32193.
    std::sort(planned.begin(), planned.end(), ByPlace);
    std::sort(live.begin(), live.end(), ByPlace);
    if (planned.size() != live.size()) {
        dprintf("\nkxBatchPlanCheckDisk: disk %u holds %u partitions, the plan %u", static_cast<unsigned>(disk),
                static_cast<unsigned>(live.size()), static_cast<unsigned>(planned.size()));
        return KX_ERR_BATCH_LAYOUT;
    }
    for (std::size_t k = 0; k < live.size(); ++k) {
        const BATCH_PLANNED_PART &p = planned[k], &l = live[k];
        if (Holds(p, l)) continue;
        dprintf("\nkxBatchPlanCheckDisk: disk %u: partition at %u of %u sectors, type %u, kind %u; planned at %u "
                "of %u, type %u, kind %u",
                static_cast<unsigned>(disk), static_cast<unsigned>(l.start), static_cast<unsigned>(l.count),
                static_cast<unsigned>(l.type), static_cast<unsigned>(l.kind), static_cast<unsigned>(p.start),
                static_cast<unsigned>(p.count), static_cast<unsigned>(p.type), static_cast<unsigned>(p.kind));
        return KX_ERR_BATCH_LAYOUT;
    }
    return KX_OK;
}
