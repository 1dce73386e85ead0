// The bounds of one planned edit and the setters that keep it on whole
// cylinders; the setters clamp rather than fail.
#include "vmodel/vlimits.h"

#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vpartition.h"


namespace {

// The first and last used logical drive behind a container.
void UsedLogicals(VPartition* container, VPartition** first, VPartition** last) {
    // Both pointers must be null on entry, because the first is set only while it is still null.
    // They stay null when all the logical drives are free.
    for (VPartition* p = container->Next(); p && p->Kind() == VPART_LOGICAL; p = p->Next())
        if (!p->IsFree()) {
            if (!*first) *first = p;
            *last = p;
        }
}

}  // namespace

VLimits::VLimits(VPartition* p, u32 m) : partition(p), view(p->FS()) {
    // Mode 0 means that free space is planned as new and anything else as a change. Start, size
    // and bounds are filled by Compute, which has to run before the setters.
    mode = m ? m : (p->IsFree() ? VLIM_NEW : VLIM_CHANGE);
    step = p->Drive()->CylinderSize();
    partitionClass = previousClass = p->Kind();
    fsCode = view->GetFSType();
    vollabel__tag l = view->GetVolLabelRecord();
    labelText.assign(l.text, strnlen(l.text, sizeof l.text));
    labelType = l.type;
}

VLimits::~VLimits() = default;

VDrive* VLimits::Drive() const { return partition->Drive(); }

u32 VLimits::RoundFromRemainder(u32 value, s16 m) const {
    return Drive()->AlignSpan(partition->GetCylinderRemainder(), value, m);
}

// Gives the gap between a cylinder boundary and the partition's first sector. A logical drive
// leaves one track, new space outside the extended partition does so only on cylinder 0, and an
// existing partition keeps the lead it has.
u32 VLimits::LeadFor(u32 rounded) const {
    if (fsCode == FS_EXTENDED || partitionClass == VPART_EXTENDED) return 0;
    if (partitionClass == VPART_LOGICAL) return Drive()->TrackSize();
    if (partition->IsFree()) return rounded == 0 ? Drive()->TrackSize() : 0;
    return partition->GetCylinderLead();
}

void VLimits::Compute() {
    VDrive* d = Drive();
    fsCode = view->GetFSType();
    start = partition->Start();
    size = partition->Size();
    // With 63-sector tracks, a logical start anywhere in the cylinder at 16065 becomes 16128,
    // which leaves the first track of the cylinder free.
    if (partitionClass == VPART_LOGICAL) start = d->AlignToCylinder(start, VALIGN_DOWN) + d->TrackSize();
    // New space is bounded by the free region itself. An existing partition may also use the room
    // its neighbours leave.
    if (fsCode == FS_FREE && mode == VLIM_NEW) {
        lowestStart = partition->Start();
        highestEnd = partition->End();
    } else {
        lowestStart = partition->GetMinStart();
        highestEnd = partition->GetMaxEnd();
    }
    if (start < lowestStart) start = lowestStart;
    if (start + size > highestEnd) size = highestEnd > start ? highestEnd - start : 0;
    if (fsCode == FS_UNKNOWN) {
        // An unknown file system cannot be resized, so both bounds are pinned to its present size.
        minimumSize = maximumSize = size;
    } else {
        minimumSize = GetMinSize();
        maximumSize = GetMaxSize(lowestStart, highestEnd);
    }
    // The minimum gives way, so the clamps in the setters get a lower bound that is not above the
    // upper one.
    if (minimumSize > maximumSize) minimumSize = maximumSize;
    highestStart = highestEnd > minimumSize ? highestEnd - minimumSize : lowestStart;
    lowestEnd = lowestStart + minimumSize;
    if (partition->IsContainer()) {
        VPartition* firstUsed = nullptr;
        VPartition* lastUsed = nullptr;
        UsedLogicals(partition, &firstUsed, &lastUsed);
        if (firstUsed) {
            // A container has to go on enclosing its used logical drives: it may start no later
            // than the cylinder of the first and end no earlier than the last.
            highestStart = d->AlignToCylinder(firstUsed->Start(), VALIGN_DOWN);
            lowestEnd = lastUsed->End();
        }
    }
    if (highestStart < lowestStart) highestStart = lowestStart;
    // SetFSType and SetPartitionClass raise lowestStart for extended and logical plans and restore
    // it from this copy.
    savedLowestStart = lowestStart;
}

u32 VLimits::GetMaxSize(u32 lowest, u32 highest) {
    VDrive* d = Drive();
    u32 v = highest > lowest ? highest - lowest : 0;
    if (fsCode == FS_FAT) v = std::min(v, VAllow64KClusters() ? VM_FAT_MAX_64K : VM_FAT_MAX);
    if (fsCode == FS_LINUX_SWAP) v = std::min(v, d->AlignToCylinder(VM_SWAP_MAX, VALIGN_UP));
    if (d->totalSectors < highest) v = d->totalSectors > lowest ? d->totalSectors - lowest : 0;
    return v;
}

u32 VLimits::GetMinSize() {
    VDrive* d = Drive();
    const u32 used = view->GetUsedSectors(), free = view->GetFreeSectors(), files = view->FileCount();
    const u32 remainder = partition->GetCylinderRemainder();
    const u32 track = d->TrackSize();
    const u32 plain = remainder > track ? remainder - track : remainder;
    auto fit = [&](u64 v) {
        // The cap lets a nearly full partition keep its present size even if the reserve would ask
        // for more. The sum arrives in 64 bits, so it cannot wrap before the cap.
        u32 capped = static_cast<u32>(std::min<u64>(v, partition->Size()));
        return RoundFromRemainder(capped, VALIGN_UP);
    };
    switch (fsCode) {
    case FS_HPFS: return fit(u64{used} + std::max<u32>(std::min({used / 16, free, 2 * files}), 500));
    // The reserve is a sixteenth of the used space, but no more than is free and no less than 2048
    // sectors. Used 320000 with 5000 free asks for 325000; used 16000 with plenty free asks for
    // 18048.
    case FS_NTFS: return fit(u64{used} + std::max<u32>(std::min(used / 16, free), 2048));
    case FS_EXT2: return fit(u64{used} + std::max<u32>(std::min(used / 16, free), 8192));
    case FS_EXTENDED: {
        VPartition* firstUsed = nullptr;
        VPartition* lastUsed = nullptr;
        UsedLogicals(partition, &firstUsed, &lastUsed);
        // The span runs from the first used logical drive to the end of the last, gaps included,
        // and is at least one cylinder.
        u32 span = firstUsed ? lastUsed->End() - firstUsed->Start() : 0;
        return std::max(span, d->CylinderSize());
    }
    case FS_UNFORMATTED:
        return partition->Type() == 0x07 || partition->Type() == 0x17 ? RoundFromRemainder(1000, VALIGN_UP) : plain;
    case FS_LINUX_SWAP: return RoundFromRemainder(VM_SWAP_MIN, VALIGN_UP);
    case FS_FAT32: return VM_FAT32_MIN;
    default: return plain;
    }
}

void VLimits::SetStartSector(u32 sector, int anchored) {
    dprintf("SetStartSector: %lu\n", static_cast<unsigned long>(sector));
    if (sector == start) return;
    sector = std::clamp(sector, lowestStart, std::max(lowestStart, highestStart));
    if (sector == start) return;
    VDrive* d = Drive();
    const u32 cyl = d->CylinderSize();
    u32 rounded = d->AlignToCylinder(sector, VALIGN_DOWN);
    u32 newStart = rounded + LeadFor(rounded);
    // Rounding down can land before the lowest start, and then the next cylinder is taken. With
    // cylinders of 16065, a logical start of 16128 and a lowest start of 20000, the result is
    // 32193 if the highest start allows it. The line below steps back the same way at the upper
    // bound.
    if (newStart < lowestStart) newStart = std::min(newStart + cyl, std::max(lowestStart, highestStart));
    if (newStart > highestStart && newStart >= lowestStart + cyl) newStart -= cyl;
    const u32 oldEnd = start + size;
    // Anchored means that the end stays and the size absorbs the move; the end is pushed out only
    // if the minimum would no longer fit. Otherwise the size is kept and the partition moves
    // whole, cut where it would pass the highest end.
    if (anchored) {
        u32 end = oldEnd;
        if (end < newStart + minimumSize) end = d->AlignToCylinder(newStart + minimumSize, VALIGN_UP);
        size = std::clamp(end - newStart, minimumSize, std::max(minimumSize, maximumSize));
    } else if (newStart + size > highestEnd) {
        size = highestEnd > newStart ? highestEnd - newStart : 0;
    }
    start = newStart;
    u32 end = start + size;
    // The test for zero guards the remainder operation on a disk without a usable cylinder size.
    if (cyl && end % cyl) {
        end = d->AlignToCylinder(end, VALIGN_NEAREST);
        // The nearer boundary may lie past a highest end that is the disk's
        // unaligned total.
        u32 limit = d->AlignToCylinder(highestEnd, VALIGN_DOWN);
        if (end > limit) end = limit;
        // Rounding can pull the end back onto or before the start. Aligning start + 1 upwards
        // finds the next boundary strictly after it, and at least one sector remains.
        if (end <= start) end = std::min(d->AlignToCylinder(start + 1, VALIGN_UP), limit > start ? limit : start + 1);
        size = end > start ? end - start : 0;
    }
    UpdateMessage();
}

void VLimits::SetEndSector(u32 sector, int anchored) {
    dprintf("SetEndSector: %lu\n", static_cast<unsigned long>(sector));
    VDrive* d = Drive();
    u32 end = d->AlignToCylinder(sector, VALIGN_UP);
    end = std::min(end, d->AlignToCylinder(highestEnd, VALIGN_DOWN));
    // The lower limit is applied after the upper one and wins over it. If that leads past
    // highestEnd, the last cap takes the highest end even when it lies on no cylinder boundary.
    end = std::max(end, d->AlignToCylinder(lowestEnd, VALIGN_UP));
    if (end > highestEnd) end = highestEnd;
    // Finds a valid start near the wanted sector: clamp, round down to a cylinder, add the lead
    // for the class, and go one cylinder up if that falls below the lowest start.
    auto place = [&](u32 wanted) {
        wanted = std::clamp(wanted, lowestStart, std::max(lowestStart, highestStart));
        u32 rounded = d->AlignToCylinder(wanted, VALIGN_DOWN);
        u32 s = rounded + LeadFor(rounded);
        if (s < lowestStart) s += d->CylinderSize();
        return s;
    };
    if (anchored) {
        // An anchored start gives way only when the size would leave its bounds. The inner test
        // keeps the subtraction from wrapping near the beginning of the disk.
        if (end < start + minimumSize) start = place(end > minimumSize ? end - minimumSize : 0);
        else if (end - start > maximumSize) start = place(end - maximumSize);
        size = end > start ? end - start : 0;
    } else {
        // Without an anchor the whole partition slides with its end, and it shrinks only once it
        // reaches the lowest start.
        start = end > size ? std::max(lowestStart, end - size) : lowestStart;
        size = end > start ? end - start : 0;
    }
    UpdateMessage();
}

void VLimits::SetSize(u32 sectors, int remember) {
    VDrive* d = Drive();
    const u32 asked = std::clamp(sectors, minimumSize, std::max(minimumSize, maximumSize));
    u32 end = d->AlignToCylinder(start + asked, VALIGN_UP);
    // Start 63 and 20000 sectors on cylinders of 16065 end at 32130, a size of 32067. If the
    // maximum is 30000, the end goes back one cylinder to 16065 and the size becomes 16002.
    if (end - start > maximumSize && end >= start + step) end -= step;
    SetEndSector(end, 1);
    // If the end could not go far enough and a cylinder or more is missing, the start moves down
    // by the shortfall with the end held. The inner minimum keeps it from going below sector 0.
    if (size + step <= asked && start > lowestStart) SetStartSector(start - std::min(start, asked - size), 1);
    // The clamped request is remembered, not the rounded result, so a later change of type or
    // class works from what was asked.
    if (remember) userSize = asked;
}

void VLimits::SetFSType(u8 code, int fit) {
    if (code == fsCode) return;
    VDrive* d = Drive();
    const u32 cyl = d->CylinderSize();
    // Leaving the extended type undoes what entering it changed, before the new type sets bounds
    // of its own.
    if (fsCode == FS_EXTENDED) {
        lowestStart = savedLowestStart;
        partitionClass = previousClass;
    }
    if (code == FS_EXTENDED) {
        previousClass = partitionClass;
        partitionClass = VPART_EXTENDED;
        // An extended partition stays out of the first cylinder and starts exactly on a boundary.
        lowestStart = std::max(lowestStart, cyl);
        start = std::max(d->AlignToCylinder(start, VALIGN_DOWN), d->AlignToCylinder(lowestStart, VALIGN_UP));
    }
    // The code has to change before the next two lines, because GetMaxSize and GetMinSize read it.
    fsCode = code;
    maximumSize = GetMaxSize(lowestStart, highestEnd);
    minimumSize = std::min(GetMinSize(), maximumSize);
    lowestEnd = lowestStart + minimumSize;
    highestStart = highestEnd > minimumSize ? highestEnd - minimumSize : lowestStart;
    if (start < lowestStart) start = lowestStart;
    // A remembered user size comes first. Without one, fit takes all the room the new type allows,
    // and otherwise the present size is kept.
    u32 wanted = userSize ? userSize : (fit ? std::min(maximumSize, highestEnd - lowestStart) : size);
    SetSize(wanted, 0);
}

KXRESULT VLimits::SetLabel(const char* text, u32 length, u32 type) {
    if (!text) text = "";
    // Length 0 asks for the text to be measured, so text without a terminator needs its length
    // passed in.
    if (length == 0) length = static_cast<u32>(std::strlen(text));
    if (labelText.size() == length && labelText.compare(0, length, text, length) == 0) return KX_OK;
    labelChanged = 1;
    labelText.assign(text, length);
    labelType = type;
    return KX_OK;
}

void VLimits::SetFreeAfter(u32 sectors, int anchored) {
    // The sectors count back from the highest end, and the minimum stops the subtraction from
    // wrapping when more is asked than lies before it.
    SetEndSector(highestEnd - std::min(sectors, highestEnd), anchored);
}

int VLimits::CanUseType(u8 code) {
    VDrive* d = Drive();
    if (code == FS_EXTENDED) return !d->GetExtendedPartition() && !d->IsPrimaryTableFull();
    if (code == FS_UNFORMATTED) return 1;
    const u8 saved = fsCode;
    // The size methods read fsCode, so the candidate is put in for the two calls and taken out
    // before the current maximum is computed below.
    fsCode = code;
    u32 lo = GetMinSize(), hi = GetMaxSize(lowestStart, highestEnd);
    fsCode = saved;
    if (code == FS_FAT32) lo = VM_FAT32_MIN;
    const u32 currentMax = GetMaxSize(lowestStart, highestEnd);
    // The two size ranges must meet. A type needing at least 60000 sectors is refused while the
    // current maximum is 50000.
    return lo <= currentMax && hi >= minimumSize;
}

int VLimits::CanBePrimary() const {
    VDrive* d = Drive();
    if (d->IsPrimaryTableFull() || fsCode == FS_EXTENDED) return 0;
    if (partition->IsFree() && partition->Kind() == VPART_LOGICAL) {
        VPartition* container = d->GetExtendedPartition();
        bool adjoinsStart = container && partition->Start() <= container->Start() + d->TrackSize();
        bool logicalAfter = false;
        for (VPartition* p = partition->Next(); p && p->Kind() == VPART_LOGICAL; p = p->Next())
            if (!p->IsFree()) logicalAfter = true;
        // Free space with a used logical drive behind it can become primary only at the front of
        // the container; elsewhere it would cut the extended partition in two.
        if (!adjoinsStart && logicalAfter) return 0;
    }
    return 1;
}

int VLimits::CanBeLogical() const {
    VDrive* d = Drive();
    // Logical drives start no earlier than the second cylinder, so a region ending within the
    // first has no room for one.
    if (fsCode == FS_EXTENDED || highestEnd <= d->CylinderSize()) return 0;
    if (partition->Kind() == VPART_LOGICAL) return 1;
    // An existing extended partition can only grow into space that touches it, right after a
    // logical drive or right before the container. Without one, a new container needs a free
    // primary entry.
    if (d->GetExtendedPartition())
        return (partition->Prev() && partition->Prev()->Kind() == VPART_LOGICAL) ||
               (partition->Next() && partition->Next()->IsContainer());
    return !d->IsPrimaryTableFull();
}

void VLimits::SetPartitionClass(u32 cls) {
    VDrive* d = Drive();
    const u32 cyl = d->CylinderSize();
    previousClass = partitionClass;
    partitionClass = cls;
    bool applied = cls != previousClass;
    if (cls == VPART_LOGICAL && lowestStart < cyl) {
        lowestStart = cyl;
        applied = true;
    } else if (cls == VPART_PRIMARY && lowestStart != savedLowestStart) {
        lowestStart = savedLowestStart;
        applied = true;
    }
    if (cls == VPART_LOGICAL && partition->Kind() == VPART_PRIMARY) applied = true;
    if (!applied) return;
    maximumSize = GetMaxSize(lowestStart, highestEnd);
    highestStart = highestEnd > minimumSize ? highestEnd - minimumSize : lowestStart;
    lowestEnd = lowestStart + minimumSize;
    const u32 oldEnd = start + size;
    // LeadFor reads the class set above, so the start has to be recomputed here. A primary at 63
    // turned logical goes to 16065 and then, with 63-sector tracks, to 16128, while its old end is
    // kept.
    u32 rounded = d->AlignToCylinder(std::max(start, lowestStart), VALIGN_DOWN);
    start = rounded + LeadFor(rounded);
    if (start < lowestStart) start += cyl;
    size = oldEnd > start ? oldEnd - start : 0;
    // Without a size from the user the plan grows to the maximum. The SetSize call below then
    // brings the end back onto a cylinder.
    if (!userSize && size < maximumSize) size = maximumSize;
    SetSize(userSize ? userSize : size, 0);
}

u8 VLimits::GetPartitionTypeByte() const {
    VDrive* d = Drive();
    const u32 fatMax = VAllow64KClusters() ? VM_FAT_MAX_64K : VM_FAT_MAX;
    // The planned end and the present end are judged separately against the 1024-cylinder limit. A
    // result of 0 keeps the type byte the partition has.
    u8 t = VTypeFor(fsCode, size, partitionClass == VPART_PRIMARY, start + size > d->below1024,
                    partition->End() > d->below1024, fatMax);
    if (t == 0) t = partition->Type();
    if (MustHideNewPrimary() && t != 0x65) t = VHiddenForm(t);
    return t;
}

// Outside NT, a planned primary is hidden when another visible primary holds FAT, FAT32 or HPFS.
// Other kinds, NTFS among them, do not count.
int VLimits::MustHideNewPrimary() const {
    if (partitionClass != VPART_PRIMARY) return 0;
    VEngine* engine = partition->Engine();
    if (VIsNT(engine->GetOSType())) return 0;
    for (VPartition* p = Drive()->First(); p; p = p->Next()) {
        if (p == partition || p->Kind() != VPART_PRIMARY || p->IsFree() || p->IsHidden()) continue;
        u8 c = p->FS()->GetFSType();
        if (c == FS_FAT || c == FS_FAT32 || c == FS_HPFS) return 1;
    }
    return 0;
}

void VLimits::GetAvailableDriveLetters(u8 table[26]) {
    VEngine* engine = partition->Engine();
    engine->GetAvailableDriveLetters(table, partition, this);
    if (!engine->OSCanMount(GetPartitionTypeByte(), fsCode)) std::memset(table, 0, 26);
    bool any = false;
    for (int i = 0; i < 26; ++i) any = any || table[i];
    // Only an empty table clears the letter; otherwise the current letter stays, even if the table
    // does not list it.
    if (!any) letter = -1;
}

// If the table is empty, the letter stays at the -1 that the call below has set.
void VLimits::SetFirstAvailableDriveLetter() {
    u8 table[26];
    GetAvailableDriveLetters(table);
    for (int i = 0; i < 26; ++i)
        if (table[i]) {
            letter = i;
            return;
        }
}

void VLimits::UpdateMessage() {
    VDrive* d = Drive();
    VEngine* engine = partition->Engine();
    // One message is kept, in order of weight: network letter, the 1024-cylinder limit, booting,
    // then what happens to the extended partition. A step runs only if the earlier ones left the
    // message at zero.
    messageId = 0;
    const bool fatLike = fsCode == FS_FAT || fsCode == FS_FAT32 || fsCode == FS_NTFS || fsCode == FS_HPFS;
    if (letter >= 0 && letter < 26 && engine->IsNetworkLetter(static_cast<char>('A' + letter))) {
        messageId = VS_MSG_NETWORK_LETTER;
        return;
    }
    if (partitionClass == VPART_PRIMARY) {
        if (start >= d->below1024 && fatLike) {
            messageId = VS_MSG_BEYOND_1024;
            return;
        }
        if (start + size > d->below1024) messageId = VS_MSG_CROSSES_1024;
    }
    // The number of tracks before the partition must fit in 16 bits. With 63 sectors per track the
    // message appears from sector 4128768.
    if (!messageId && d->TrackSize() && start / d->TrackSize() > 0xFFFF && partitionClass == VPART_PRIMARY &&
        (fsCode == FS_FAT || fsCode == FS_FAT32 || fsCode == FS_NTFS)) {
        messageId = VS_MSG_NOT_BOOTABLE;
        return;
    }
    if (messageId) return;
    VPartition* container = d->GetExtendedPartition();
    const u32 end = start + size;
    if (mode == VLIM_NEW) {
        if (partitionClass == VPART_LOGICAL) {
            if (!container) messageId = VS_MSG_EXTENDED_CREATED;
            else if (partition->Kind() == VPART_PRIMARY) messageId = VS_MSG_EXTENDED_FOR_LOGICAL;
            else if (start < container->Start() || end > container->End()) messageId = VS_MSG_EXTENDED_RESIZED;
        } else if (partitionClass == VPART_PRIMARY && container) {
            if (partition->Kind() == VPART_LOGICAL) messageId = VS_MSG_EXTENDED_FOR_PRIMARY;
            else if (start < container->End() && container->Start() < end) messageId = VS_MSG_EXTENDED_RESIZED;
        }
    } else if (mode == VLIM_CHANGE && container && container != partition) {
        const u32 cs = container->Start(), ce = container->End();
        if (partitionClass == VPART_PRIMARY) {
            // The container is lost if the plan covers it or moves past one of its edges; mere
            // overlap resizes it. With a container from 1000 to 5000, growing 200 to 800 into 200
            // to 1500 only resizes it.
            bool covers = start <= cs && end >= ce;
            bool crossesStart = (partition->Start() < cs) != (start < cs);
            bool crossesEnd = partition->End() < ce && end >= ce && start < ce;
            if (covers || crossesStart || crossesEnd) messageId = VS_MSG_EXTENDED_DELETED;
            else if ((start >= cs && start < ce) || (end > cs && end <= ce)) messageId = VS_MSG_EXTENDED_RESIZED;
        } else if (partitionClass == VPART_LOGICAL && (start < cs || end > ce)) {
            messageId = VS_MSG_EXTENDED_RESIZED;
        }
    }
}

// Rounds down, so 6 gives 2. Both 0 and 1 give 0.
u32 FloorLog2(u32 value) {
    u32 n = 0;
    while (value > 1) {
        value >>= 1;
        ++n;
    }
    return n;
}

int GetRecommendedClusterSize(u32 sectors, u32* spc, u32* index, u32* threshold) {
    // A zero size returns 0 and leaves the outputs unwritten.
    if (sectors == 0) return 0;
    struct Row {
        u32 below;  // first size of the next row
        u32 spc, index, threshold;
    };
    static constexpr Row kRows[] = {
        {0x8001, 2, 1, 0}, {0x40000, 4, 2, 0}, {0x80000, 8, 3, 260096}, {0x100000, 16, 4, 522240},
        {0x200000, 32, 5, 1046528}, {0x400000, 64, 6, 2095104},
    };
    // The rows ascend, so the first limit above the size decides. 300000 sectors pass 0x40000 but
    // not 0x80000, which gives 8 sectors per cluster, index 3 and threshold 260096.
    for (const Row& r : kRows)
        if (sectors < r.below) {
            *spc = r.spc;
            *index = r.index;
            // The first two rows have no threshold and leave the caller's value in place, so it
            // should be set before the call.
            if (r.threshold) *threshold = r.threshold;
            return 1;
        }
    *spc = 128;
    *index = 7;
    *threshold = 4192256;
    return 1;
}
