// Walking a disk-registry blob: bounds, lookups and the layout order.
#include <cstring>

#include "core/kxpart.h"
#include "engine/diskregistry.h"
#include "engine/ntlayer.h"
#include "win32/win32.h"

namespace {

const u8* Bytes(const _DISK_CONFIG_HEADER* blob) { return reinterpret_cast<const u8*>(blob); }

// Calls f(diskIndex, description, offset of its first partition) for every
// disk of a valid blob; stops when f returns true.
template <class F>
bool ForEachDisk(const _DISK_CONFIG_HEADER* blob, F f) {
    // A disk section too small for its header counts as no disks, so f is not called. Nothing else
    // is checked here: offsets and counts are used as they stand, which is why the blob must have
    // passed ntDiskInfoValid.
    if (blob->DiskInformationSize < sizeof(DISK_REGISTRY)) return false;
    const u8* base = Bytes(blob);
    u32 at = blob->DiskInformationOffset;
    const auto* reg = reinterpret_cast<const DISK_REGISTRY*>(base + at);
    at += sizeof(DISK_REGISTRY);
    for (u32 d = 0; d < reg->NumberOfDisks; ++d) {
        const auto* disk = reinterpret_cast<const DISK_DESCRIPTION*>(base + at);
        u32 first = at + sizeof(DISK_DESCRIPTION);
        if (f(d, disk, first)) return true;
        // Each description is followed directly by its own partitions, so the next disk's place is
        // known only after this one's count is read. Disks cannot be reached by index without the
        // walk.
        at = first + u32{disk->NumberOfPartitions} * sizeof(DISK_PARTITION);
    }
    return false;
}

// Compares the length with the room left instead of adding it to the offset, so the test cannot
// overflow. At 10 with length 5 and end 14, the room is 4 and the answer is false.
bool Within(u64 at, u64 len, u64 end) { return at <= end && len <= end - at; }

// Follows the same path as ForEachDisk, but checks each step against the end of the disk section
// before it reads. An empty section is valid, though its offset must still lie past the header and
// inside the blob.
bool DiskPartValid(const _DISK_CONFIG_HEADER* blob, u32 size) {
    u64 at = blob->DiskInformationOffset, end = at + blob->DiskInformationSize;
    if (at < sizeof(_DISK_CONFIG_HEADER) || end > size) return false;
    if (blob->DiskInformationSize == 0) return true;
    if (!Within(at, sizeof(DISK_REGISTRY), end)) return false;
    const u8* base = Bytes(blob);
    DISK_REGISTRY reg;
    // Copied into a local, so the check does not depend on how the section is aligned.
    std::memcpy(&reg, base + at, sizeof reg);
    at += sizeof reg;
    for (u32 d = 0; d < reg.NumberOfDisks; ++d) {
        if (!Within(at, sizeof(DISK_DESCRIPTION), end)) return false;
        DISK_DESCRIPTION disk;
        std::memcpy(&disk, base + at, sizeof disk);
        at += sizeof disk;
        u64 parts = u64{disk.NumberOfPartitions} * sizeof(DISK_PARTITION);
        if (!Within(at, parts, end)) return false;
        at += parts;
    }
    return true;
}

// The same walk for the fault-tolerance section. Its offset is not looked at when the size is 0.
bool FtPartValid(const _DISK_CONFIG_HEADER* blob, u32 size) {
    if (blob->FtInformationSize == 0) return true;
    u64 at = blob->FtInformationOffset, end = at + blob->FtInformationSize;
    if (at < sizeof(_DISK_CONFIG_HEADER) || end > size || !Within(at, sizeof(FT_REGISTRY), end)) return false;
    const u8* base = Bytes(blob);
    FT_REGISTRY reg;
    std::memcpy(&reg, base + at, sizeof reg);
    at += sizeof reg;
    for (u32 c = 0; c < reg.NumberOfComponents; ++c) {
        if (!Within(at, sizeof(FT_DESCRIPTION), end)) return false;
        FT_DESCRIPTION comp;
        std::memcpy(&comp, base + at, sizeof comp);
        at += sizeof comp;
        u64 members = u64{comp.NumberOfMembers} * sizeof(FT_MEMBER_DESCRIPTION);
        if (!Within(at, members, end)) return false;
        at += members;
    }
    return true;
}

}  // namespace

// Counts the fault-tolerance section as lying directly behind the disk section; its own offset is
// not used. The sum is 32 bits wide and may wrap for a blob that ntDiskInfoValid has not accepted.
u32 ntDiskInfoLength(const _DISK_CONFIG_HEADER* blob) {
    return blob->DiskInformationOffset + blob->DiskInformationSize + blob->FtInformationSize;
}

bool ntDiskInfoValid(const _DISK_CONFIG_HEADER* blob, u32 size) {
    // The size is checked before the header's fields are read.
    if (!blob || size < sizeof(_DISK_CONFIG_HEADER)) return false;
    // Summed in 64 bits: an offset of 0xFFFFFFF0 and a size of 0x20 would wrap to 0x10 in 32 bits
    // and pass as short.
    u64 length = u64{blob->DiskInformationOffset} + blob->DiskInformationSize + blob->FtInformationSize;
    return length <= size && DiskPartValid(blob, size) && FtPartValid(blob, size);
}

// The offset counts from the start of the blob and must fall exactly on a partition record; one
// inside a record or on a description finds nothing. On failure the result is null and diskIndex
// is left as it was.
DISK_PARTITION* ntFindPartByOffset(_DISK_CONFIG_HEADER* blob, u32 offset, u32* diskIndex) {
    DISK_PARTITION* found = nullptr;
    ForEachDisk(blob, [&](u32 d, const DISK_DESCRIPTION* disk, u32 first) {
        // Keeps the unsigned subtraction below from wrapping for an offset that lies before this
        // disk's partitions.
        if (offset < first) return false;
        u32 rel = offset - first;
        if (rel % sizeof(DISK_PARTITION) != 0 || rel / sizeof(DISK_PARTITION) >= disk->NumberOfPartitions)
            return false;
        found = reinterpret_cast<DISK_PARTITION*>(reinterpret_cast<u8*>(blob) + offset);
        if (diskIndex) *diskIndex = d;
        return true;
    });
    return found;
}

// The start is in bytes, not sectors. The walk ends at the requested disk whether or not it holds
// a match, and an index past the last disk gives null.
DISK_PARTITION* ntFindPartByStart(_DISK_CONFIG_HEADER* blob, u32 diskIndex, u64 startingOffset) {
    DISK_PARTITION* found = nullptr;
    ForEachDisk(blob, [&](u32 d, const DISK_DESCRIPTION* disk, u32 first) {
        if (d != diskIndex) return false;
        auto* parts = reinterpret_cast<DISK_PARTITION*>(reinterpret_cast<u8*>(blob) + first);
        for (u32 i = 0; i < disk->NumberOfPartitions && !found; ++i)
            if (parts[i].StartingOffset == startingOffset) found = &parts[i];
        return true;
    });
    return found;
}

// A comparison for qsort. The 64-bit starts are compared and not subtracted, since their
// difference may not fit the int result.
int ntCompareStart(const void* a, const void* b) {
    LONGLONG x = static_cast<const PARTITION_INFORMATION*>(a)->StartingOffset.QuadPart;
    LONGLONG y = static_cast<const PARTITION_INFORMATION*>(b)->StartingOffset.QuadPart;
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// Whether the live disk holds exactly the system-recognised partitions the
// description lists.
bool Holds(const _DISK_CONFIG_HEADER* blob, const DISK_DESCRIPTION* listed, u32 first, const disk_info_tag* di) {
    const auto* parts = reinterpret_cast<const DISK_PARTITION*>(Bytes(blob) + first);
    u32 live = 0;
    for (const partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
        if (kxIsFree(pi) || kxIsLink(pi) || !ntIsRecognizedType(pi->type)) continue;
        ++live;
        // Widened before multiplying: sector 8388608 is byte 4294967296, one more than 32 bits
        // hold.
        const u64 start = u64{pi->startSector} * SECTOR_SIZE, length = u64{pi->sectorCount} * SECTOR_SIZE;
        bool found = false;
        for (u32 i = 0; i < listed->NumberOfPartitions && !found; ++i)
            found = parts[i].StartingOffset == start && parts[i].Length == length;
        if (!found) return false;
    }
    // The loop has shown that each live partition is listed; equal counts then rule out a listed
    // one that is no longer there.
    return live == listed->NumberOfPartitions;
}

}  // namespace

// True only when no listed disk found here differs from its description and the disk given as must
// was among those found. A null must therefore gives false.
bool ntDiskInfoDescribes(const _DISK_CONFIG_HEADER* blob, const disk_info_tag* chain, const disk_info_tag* must) {
    // A disk is known by its signature; one without by its place. A disk
    // the blob lists that is not here (one the registry remembers) says
    // nothing about these disks.
    bool sawMust = false;
    bool held = true;
    ForEachDisk(blob, [&](u32 d, const DISK_DESCRIPTION* disk, u32 first) {
        const disk_info_tag* di = chain;
        u32 index = 0;
        for (; di; di = di->next, ++index)
            if (disk->Signature ? di->diskSignature == disk->Signature : index == d) break;
        if (!di) return false;
        sawMust = sawMust || di == must;
        held = Holds(blob, disk, first, di);
        // The first disk that differs settles the answer and ends the walk.
        return !held;
    });
    return held && sawMust;
}
