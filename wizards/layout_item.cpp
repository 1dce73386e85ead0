/*
 * Holds a disk as a chain of regions that can be reshaped as a mere plan or turned into queued
 * model edits. Both ways round the requested figure to cylinders first; a plan then writes it into
 * the item, while carrying out passes it through the partition's limits. The links own nothing:
 * deleting an item neither frees nor rejoins its neighbours, so it has to be unlinked first. No
 * head is stored either, so a caller that inserts before or removes the first item must update its
 * own pointer.
 */
#include <cstring>
#include <memory>
#include <string>

#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "wizards/layout.h"

VLayoutItem::VLayoutItem() = default;
VLayoutItem::~VLayoutItem() = default;

// A partition without a file system view gets type 0, which makes it pinned and keeps the planning
// setters from touching it.
VLayoutItem::VLayoutItem(VPartition* node)
    : fileSystem(node->FS()), drive(node->Drive()), partition(node), start(node->Start()), size(node->Size()) {
    used = fileSystem ? fileSystem->GetUsedSectors() : 0;
    type = fileSystem ? fileSystem->GetFSType() : 0;
    kind = static_cast<s32>(node->Kind());
    category = node->GetFSCategory();
    logical = node->Kind() == VPART_LOGICAL ? 1 : 0;
    hidden = node->IsHidden();
    std::string name = node->GetTypeName();
    // At most 63 bytes are copied into the zeroed array, so a longer name is cut but still
    // terminated.
    std::strncpy(typeName, name.c_str(), sizeof typeName - 1);
}

void VLayoutItem::InsertBefore(VLayoutItem* item) {
    item->previous = previous;
    item->next = this;
    if (previous) previous->next = item;
    previous = item;
}

void VLayoutItem::InsertAfter(VLayoutItem* item) {
    item->next = next;
    item->previous = this;
    if (next) next->previous = item;
    next = item;
}

void VLayoutItem::Unlink() {
    if (previous) previous->next = next;
    if (next) next->previous = previous;
}

int VLayoutItem::SplitFree(u32 sector) {
    // A cut at either edge is refused, so neither half can be empty. Splitting 100:300 at 250
    // gives 100:150 and 250:150.
    if (!IsFree() || sector <= start || sector >= End()) return 0;
    VLayoutItem* rest = NewFreeItem(sector, End() - sector);
    rest->kind = kind;
    rest->logical = logical;
    rest->category = category;
    size = sector - start;
    InsertAfter(rest);
    return 1;
}

u32 VLayoutItem::PlanMark(u32* minimum) const {
    if (minimum) *minimum = 0;
    return fileSystem ? fileSystem->GetPlanMark(minimum) : 0;
}

int VLayoutItem::IsPinned() const { return type == 0 || (PlanMark(nullptr) & VPLAN_NO_MOVE) ? 1 : 0; }

u32 VLayoutItem::AlignedStart() const { return drive ? drive->AlignToCylinder(start, VALIGN_UP) : start; }

u32 VLayoutItem::AlignedSize() const {
    if (!drive || !partition) return size;
    return drive->AlignSpan(partition->GetCylinderRemainder(), size, VALIGN_DOWN);
}

// The planning setters ignore items that fail this and still return KX_OK, so callers may pass
// free regions and containers without checking.
bool VLayoutItem::Plannable() const { return fileSystem && partition && drive && type != 0 && !IsFree() && !IsExtended(); }

namespace {

// Carrying out: the partition's limits take the figure the plan would show
// (so the queued edit is what the plan showed) and the model queues it; the
// item keeps what the limits allowed.
KXRESULT CarryOut(VLayoutItem* item, bool move, u32 value) {
    std::unique_ptr<VLimits> limits(item->partition->GetLimits(0, VLIM_CHANGE));
    if (!limits) return VM_ERR_NO_MEMORY;
    if (move)
        limits->SetStartSector(value, 0);
    else
        limits->SetSize(value);
    // The item takes these figures before Resize runs, so it holds them even when an error code
    // comes back.
    item->start = limits->start;
    item->size = limits->size;
    return item->partition->Resize(limits.get(), 1);
}

}  // namespace

KXRESULT VLayoutItem::SetPlannedStart(u32 sector, int carryOut) {
    if (!Plannable()) return KX_OK;
    const u32 planned = drive->AlignToCylinder(sector, VALIGN_UP);
    if (carryOut) return CarryOut(this, true, planned);
    start = planned;
    // The length is rounded down again only after the start has moved.
    size = AlignedSize();
    return KX_OK;
}

KXRESULT VLayoutItem::SetPlannedSize(u32 sectors, int carryOut) {
    if (!Plannable()) return KX_OK;
    const u32 planned = drive->AlignSpan(partition->GetCylinderRemainder(), sectors, VALIGN_DOWN);
    if (carryOut) return CarryOut(this, false, planned);
    size = planned;
    return KX_OK;
}

VLayoutItem* FirstLayoutItem(VLayoutItem* item) {
    while (item && item->previous) item = item->previous;
    return item;
}

VLayoutItem* LastLayoutItem(VLayoutItem* item) {
    while (item && item->next) item = item->next;
    return item;
}

VLayoutItem* FirstLogicalItem(VLayoutItem* item) {
    while (item && !item->logical) item = item->next;
    return item;
}

// The walk goes on to the end of the list instead of stopping at the first item that is not
// logical, so a container or primary in between does not hide later drives.
VLayoutItem* LastLogicalItem(VLayoutItem* item) {
    VLayoutItem* last = nullptr;
    for (; item; item = item->next)
        if (item->logical) last = item;
    return last;
}

VLayoutItem* NewFreeItem(u32 start, u32 size) {
    auto* item = new VLayoutItem;
    item->type = 3;
    // Items are logical by default, so a free region outside the container has to say otherwise.
    item->logical = 0;
    item->start = start;
    item->size = size;
    return item;
}
