// A drive's list of nodes, the free regions between the used ones on whole
// cylinders, and MBR slots.
#include "vmodel/vdrive.h"

#include <algorithm>
#include <new>

#include "core/uibridge.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

// Keeps one drive's doubly linked list of nodes and fills the gaps between used nodes with
// free-region nodes. The engine's disk record is turned into nodes first; the free regions are
// then computed from a sorted list of cylinder boundaries, whose flags tell whether the stretch
// after each one is taken. The drive deletes the nodes still in its list, so a node taken out with
// Unlink must be deleted or inserted again by the caller. Used logicals have to follow their
// container directly, because the extended-space count walks on from it.
VBoundaryList::VBoundaryList(u32 capacity, u32 step) : step_(step ? step : 16) { items_.reserve(capacity); }

void VBoundaryList::Grow() { items_.reserve(items_.capacity() + step_); }

void VBoundaryList::Insert(u32 sector, u32 flags) {
    auto it = std::lower_bound(items_.begin(), items_.end(), sector,
                               [](const std::pair<u32, u32>& a, u32 s) { return a.first < s; });
    if (it != items_.end() && it->first == sector) {
        // Boundaries on one sector merge: the end of one partition meeting the start of the next
        // gets the used mark as well, so no gap is seen between them.
        it->second |= flags;
        return;
    }
    // The position is kept as an index because Grow may reallocate the vector and invalidate the
    // iterator.
    std::size_t at = static_cast<std::size_t>(it - items_.begin());
    if (items_.size() == items_.capacity()) Grow();
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), {sector, flags});
}

VDrive::VDrive(VEngine* owner, disk_info_tag* record) : engine(owner) {
    di = record;
    diskNumber = record->diskNumber;
    geometry = {record->cylinders, record->heads, record->sectorsPerTrack};
    knownEnd = record->knownEnd;
    totalSectors = record->totalSectors;
    below1024 = record->sectorsBelow1024;
}

VDrive::~VDrive() {
    // Unlink moves the head on to the next node, which is what ends the loop.
    while (VPartition* p = First()) {
        Unlink(p);
        delete p;
    }
}

VPartition* VDrive::First() const { return static_cast<VPartition*>(firstPartition); }

KXRESULT VDrive::BuildPartitions() {
    u32 extStart = 0, extEnd = 0;
    for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
        if (pi->fsKind == FS_EPBR || pi->fsKind == FS_FREE) continue;
        u32 kind = VPART_PRIMARY;
        if (pi->type == 0x05 || pi->type == 0x0F) {
            kind = VPART_EXTENDED;
            extStart = pi->startSector;
            // The container's last sector, not one past it: start 63 with 1000 sectors gives 1062.
            // A logical is recognised only once this range is set, so the container's record must
            // come before those of its logicals.
            extEnd = pi->startSector + pi->sectorCount - 1;
        } else if (pi->startSector >= extStart && pi->startSector < extEnd) {
            kind = VPART_LOGICAL;
        }
        VPartEntry entry((pi->flags & PI_ACTIVE) ? 0x80 : 0, pi->type, pi->startSector, pi->sectorCount, &geometry);
        s16 ordinal = pi->tableIndex < 4 ? static_cast<s16>(pi->tableIndex) : -1;
        auto* node = new (std::nothrow) VPartition(this, ordinal, entry, kind, 0);
        if (!node) return VM_ERR_NO_MEMORY;
        Append(node);
        // Any other failure to attach leaves the node in the list; only lack of memory stops the
        // build.
        if (KXRESULT r = node->AttachPartitionInfo(pi)) {
            if (r == VM_ERR_NO_MEMORY) return r;
        }
    }
    RebuildFreeSpace(0);
    return KX_OK;
}

void VDrive::RebuildFreeSpace(int deleteOldFree) {
    if (deleteOldFree)
        for (VPartition* p = First(); p;) {
            VPartition* next = p->Next();
            if (p->IsFree()) {
                Unlink(p);
                delete p;
            }
            p = next;
        }
    constexpr u32 USED = 0xF000;
    const u32 track = TrackSize();
    VBoundaryList list(16, 16);
    u32 extStart = 0, extEnd = 0;
    for (VPartition* p = First(); p; p = p->Next()) {
        u32 flags = p->Kind();
        if (p->IsContainer()) {
            extStart = p->Start();
            extEnd = p->End();
            // The container gets no used mark, so the space from its start can become a logical
            // region. A first logical one track further in rounds down to the same boundary and
            // adds the mark there.
            flags = VPART_EXTENDED;
        } else if (!p->IsFree()) {
            flags |= USED;
        }
        list.Insert(AlignToCylinder(p->Start(), VALIGN_DOWN), flags);
        list.Insert(AlignToCylinder(p->End(), VALIGN_UP), 1);
    }
    // Closes the last stretch: the walk never takes the final boundary as the start of a region.
    list.Insert(knownEnd, 0);
    if (list.Sector(0) != 0) list.Insert(0, 1);
    // By index: the split at the reported end grows the list under the walk.
    for (u32 i = 0; i + 1 < list.Count(); ++i) {
        u32 flags = list.Flags(i);
        if (flags & USED) continue;
        u32 from = list.Sector(i), to = list.Sector(i + 1);
        // A free stretch across the reported end becomes two regions: 900 to 1200 with
        // totalSectors 1000 gives 900 to 1000 now and 1000 to 1200 in the next round.
        if (totalSectors > from && totalSectors < to) {
            list.Insert(totalSectors, flags);
            to = list.Sector(i + 1);
        }
        u32 size = to - from;
        bool logical = (flags & VPART_EXTENDED) || (extEnd > 0 && from >= extStart && to <= extEnd);
        u32 start = from;
        if (from == 0 || (logical && from == extStart)) {
            // Room for the MBR or the extended boot record; a region no
            // longer than that is no region.
            if (size <= track) continue;
            start += track;
            size -= track;
        }
        // What is left after the lead track must still fill a track: 100 sectors at sector 0 with
        // 63-sector tracks leave 37 and give no node.
        if (size == 0 || size < track) continue;
        VPartEntry entry(0, 0, start, size, &geometry);
        auto* node = new (std::nothrow) VPartition(this, -1, entry, logical ? VPART_LOGICAL : VPART_PRIMARY, 1);
        if (!node) return;
        if (node->InitFreeSpace() != KX_OK) {
            delete node;
            return;
        }
        InsertSorted(node);
    }
}

void VDrive::UpdateExtendedSpace() {
    VPartition* ext = GetExtendedPartition();
    if (!ext) return;
    u32 used = 0;
    // Free logicals are passed over without ending the walk. Each used one costs a track more than
    // its size, for its extended boot record.
    for (VPartition* p = ext->Next(); p && p->Kind() == VPART_LOGICAL; p = p->Next())
        if (!p->IsFree()) used += p->Size() + TrackSize();
    ext->FS()->SetUsedSectors(used);
}

int VDrive::IsPrimaryTableFull() const {
    int n = 0;
    for (VPartition* p = First(); p; p = p->Next())
        if ((p->Kind() == VPART_PRIMARY || p->Kind() == VPART_EXTENDED) && !p->IsFree()) ++n;
    return n > 3;
}

// Gives the lowest slot no used primary or container holds, or -1 when all four are held. A node
// already in the list counts with its own ordinal.
s16 VDrive::AssignMbrOrdinal() const {
    bool held[4] = {};
    for (VPartition* p = First(); p; p = p->Next())
        if ((p->Kind() == VPART_PRIMARY || p->Kind() == VPART_EXTENDED) && !p->IsFree() && p->mbrOrdinal >= 0 &&
            p->mbrOrdinal < 4)
            held[p->mbrOrdinal] = true;
    for (s16 i = 0; i < 4; ++i)
        if (!held[i]) return i;
    return -1;
}

VPartition* VDrive::GetExtendedPartition() const {
    for (VPartition* p = First(); p; p = p->Next())
        if (p->IsContainer()) return p;
    return nullptr;
}

namespace {

u32 AlignValue(u32 value, u32 unit, s16 mode) {
    if (!unit) return value;
    u32 rem = value % unit;
    if (!rem) return value;
    u32 down = value - rem;
    // Nearest rounds up from half a unit: with 16065 sectors, remainder 8033 goes up and 8032 goes
    // down.
    bool up = mode == VALIGN_UP || (mode == VALIGN_NEAREST && rem >= (unit + 1) / 2);
    if (!up) return down;
    // Rounding up past 32 bits would wrap to a low sector, so the lower boundary is returned
    // instead.
    return down > 0xFFFFFFFFu - unit ? down : down + unit;
}

}  // namespace

u32 VDrive::AlignToCylinder(u32 sector, s16 mode) const { return AlignValue(sector, CylinderSize(), mode); }

// Counts cylinders from base instead of sector 0: base 63, sector 20000 and 16065-sector cylinders
// give 16128 down and 32193 up.
u32 VDrive::AlignSpan(u32 base, u32 sector, s16 mode) const {
    if (sector < base) return base;
    return base + AlignValue(sector - base, CylinderSize(), mode);
}

int VDrive::IsReadOnly() const {
    PREFERENCES* prefs = ui && ui->preferences ? ui->preferences : engine->GetPreferences();
    return prefs ? prefs->GetReadOnly(diskNumber) : 0;
}

s16 VDrive::GetPartitionCount() const {
    s16 n = 0;
    for (VPartition* p = First(); p; p = p->Next()) ++n;
    return n;
}

// Free regions count in the index too, so an index may name another node after RebuildFreeSpace.
VPartition* VDrive::GetPartition(s16 index) const {
    if (index < 0) return nullptr;
    VPartition* p = First();
    for (s16 i = 0; p && i < index; ++i) p = p->Next();
    return p;
}

// Clears the node's links, so a loop that unlinks must fetch Next beforehand.
void VDrive::Unlink(VPartition* node) {
    VPartition* before = node->prev;
    VPartition* after = node->Next();
    if (before) before->next = after;
    else if (First() == node) firstPartition = after;
    if (after) after->prev = before;
    node->prev = nullptr;
    node->next = nullptr;
}

void VDrive::Append(VPartition* node) {
    VPartition* last = First();
    while (last && last->Next()) last = last->Next();
    InsertAfter(node, last);
}

// A null anchor makes the node the new head. The node must not be linked elsewhere, as its old
// neighbours are not updated.
void VDrive::InsertAfter(VPartition* node, VPartition* anchor) {
    node->drive = this;
    if (!anchor) {
        node->prev = nullptr;
        node->next = firstPartition;
        if (First()) First()->prev = node;
        firstPartition = node;
        return;
    }
    node->prev = anchor;
    node->next = anchor->next;
    if (anchor->Next()) anchor->Next()->prev = node;
    anchor->next = node;
}

// On equal starts the new node goes after the existing one.
void VDrive::InsertSorted(VPartition* node) {
    VPartition* anchor = nullptr;
    for (VPartition* p = First(); p && p->Start() <= node->Start(); p = p->Next()) anchor = p;
    InsertAfter(node, anchor);
}

void VDrive::UpdateLegalOperations() {
    for (VPartition* p = First(); p; p = p->Next()) p->ComputeLegalOperations();
}
