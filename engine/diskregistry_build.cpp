/*
 * Assembles a disk registry blob front to back in one fixed buffer: header, disk part, then the
 * fault-tolerance part. Callers add the attached disks, let the remembered ones follow, close with
 * Finish and look at Status; the first failure sticks and turns later additions into no-ops.
 * Fault-tolerance members point into the disk part by offset, and a rebuild moves those offsets,
 * so FtToStarts has to run on the stored blob beforehand and FtToOffsets on the new one after
 * Finish. Offsets are followed without bounds checks, so a stored blob must have been validated
 * first.
 */
#include "diskregistry_build.h"

#include <cstring>

#include "core/kxdebug.h"
#include "core/kxmem.h"

namespace diskreg {

namespace {

template <class T>
T* At(_DISK_CONFIG_HEADER* blob, u32 offset) {
    return reinterpret_cast<T*>(reinterpret_cast<u8*>(blob) + offset);
}

// Calls f(member) for every member of the blob's valid FT part; stops at the
// first non-zero result and returns it.
template <class F>
KXRESULT ForEachMember(_DISK_CONFIG_HEADER* blob, F f) {
    // The registry record exists only when the part has a size; otherwise unrelated bytes would be
    // read as a component count.
    if (blob->FtInformationSize == 0) return KX_OK;
    u32 at = blob->FtInformationOffset;
    auto* reg = At<FT_REGISTRY>(blob, at);
    at += sizeof(FT_REGISTRY);
    for (u32 c = 0; c < reg->NumberOfComponents; ++c) {
        auto* comp = At<FT_DESCRIPTION>(blob, at);
        at += sizeof(FT_DESCRIPTION);
        // The offset runs on across components: with records of 4, 12 and 16 bytes, a second
        // component behind a one-member first starts 32 bytes into the part.
        for (u32 m = 0; m < comp->NumberOfMembers; ++m, at += sizeof(FT_MEMBER_DESCRIPTION))
            if (KXRESULT r = f(At<FT_MEMBER_DESCRIPTION>(blob, at))) return r;
    }
    return KX_OK;
}

KXRESULT FtError(const char* text) {
    dprintf("%s", text);
    return KX_ERR_DISK_REGISTRY;
}

}  // namespace

BlobBuilder::BlobBuilder(const _DISK_CONFIG_HEADER* stored, const char* oomText) {
    if (kxGetMemory(DISK_BLOB_BUFFER, &buf_) != KX_OK) {
        dprintf("%s", oomText);
        status_ = KX_ERR_NO_MEMORY;
        return;
    }
    // The disk and partition counts are raised in place later, so they have to start at zero.
    std::memset(buf_, 0, DISK_BLOB_BUFFER);
    _DISK_CONFIG_HEADER* h = Blob();
    *h = *stored;
    h->CheckSum = 0;
    h->DiskInformationOffset = sizeof(_DISK_CONFIG_HEADER);
    used_ = sizeof(_DISK_CONFIG_HEADER) + sizeof(DISK_REGISTRY);
}

BlobBuilder::~BlobBuilder() {
    if (buf_) kxFreeMemory(&buf_);
}

u8* BlobBuilder::Reserve(u32 bytes) {
    if (status_ != KX_OK) return nullptr;
    // used_ stays within the buffer, so this subtraction cannot wrap, while used_ + bytes could
    // for a huge request.
    if (bytes > DISK_BLOB_BUFFER - used_) {
        dprintf("\nntDiskInfo: the disk registry would outgrow its %lu bytes.", static_cast<unsigned long>(DISK_BLOB_BUFFER));
        status_ = KX_ERR_NO_MEMORY;
        return nullptr;
    }
    u8* p = buf_ + used_;
    used_ += bytes;
    return p;
}

void BlobBuilder::BeginDisk(u32 signature) {
    u32 at = used_;
    auto* d = reinterpret_cast<DISK_DESCRIPTION*>(Reserve(sizeof(DISK_DESCRIPTION)));
    if (!d) return;
    d->Signature = signature;
    diskAt_ = at;
    inDisk_ = true;
    ++At<DISK_REGISTRY>(Blob(), sizeof(_DISK_CONFIG_HEADER))->NumberOfDisks;
    signatures_.push_back(signature);
}

void BlobBuilder::AddPartition(const DISK_PARTITION& p) {
    // Before the first disk and after Finish there is no description whose count could be raised.
    if (!inDisk_) return;
    u8* to = Reserve(sizeof(DISK_PARTITION));
    if (!to) return;
    std::memcpy(to, &p, sizeof p);
    ++At<DISK_DESCRIPTION>(Blob(), diskAt_)->NumberOfPartitions;
}

void BlobBuilder::AddDiskCopy(const DISK_DESCRIPTION* disk) {
    BeginDisk(disk->Signature);
    auto* parts = reinterpret_cast<const DISK_PARTITION*>(disk + 1);
    for (u32 i = 0; i < disk->NumberOfPartitions; ++i) AddPartition(parts[i]);
}

void BlobBuilder::AddAbsentDisks(const _DISK_CONFIG_HEADER* stored) {
    if (stored->DiskInformationSize < sizeof(DISK_REGISTRY)) return;
    auto* s = const_cast<_DISK_CONFIG_HEADER*>(stored);
    u32 at = stored->DiskInformationOffset;
    u16 count = At<DISK_REGISTRY>(s, at)->NumberOfDisks;
    at += sizeof(DISK_REGISTRY);
    // Copied before the loop because AddDiskCopy extends signatures_; stored disks are compared
    // with those added before this call.
    std::vector<u32> present = signatures_;
    for (u32 d = 0; d < count; ++d) {
        auto* disk = At<DISK_DESCRIPTION>(s, at);
        bool known = false;
        for (u32 sig : present) known = known || sig == disk->Signature;
        // Signature 0 identifies no disk, so such a description cannot be told from an attached
        // disk's and is dropped.
        if (disk->Signature != 0 && !known) AddDiskCopy(disk);
        at += sizeof(DISK_DESCRIPTION) + u32{disk->NumberOfPartitions} * sizeof(DISK_PARTITION);
    }
}

void BlobBuilder::Finish(const std::vector<u8>& ft) {
    inDisk_ = false;
    // Measured before Reserve moves used_ past the fault-tolerance bytes. Two disks of three
    // partitions give 4 + 2 * (8 + 3 * 52) = 332, which puts that part at 44 + 332 = 376.
    u32 diskSize = used_ - sizeof(_DISK_CONFIG_HEADER);
    u8* to = ft.empty() ? nullptr : Reserve(static_cast<u32>(ft.size()));
    if (status_ != KX_OK) return;
    if (to) std::memcpy(to, ft.data(), ft.size());
    _DISK_CONFIG_HEADER* h = Blob();
    h->DiskInformationSize = diskSize;
    h->FtInformationOffset = h->DiskInformationOffset + diskSize;
    h->FtInformationSize = static_cast<u32>(ft.size());
}

KXRESULT FtToStarts(_DISK_CONFIG_HEADER* stored, std::vector<u8>& ft) {
    ft.clear();
    if (stored->FtInformationSize == 0) return KX_OK;
    const u8* from = reinterpret_cast<const u8*>(stored) + stored->FtInformationOffset;
    ft.assign(from, from + stored->FtInformationSize);
    // Converted in the copy: the stored blob stays as it is for the comparison.
    std::vector<u8> work(ft);
    KXRESULT r = KX_OK;
    ForEachMember(stored, [&](FT_MEMBER_DESCRIPTION* m) -> KXRESULT {
        u32 disk = 0;
        DISK_PARTITION* p = ntFindPartByOffset(stored, m->OffsetToPartitionInfo, &disk);
        if (!p) return r = FtError("Dangling FT entry in HKLM/SYSTEM/DISK.\n");
        // The start sector has to fit the 32-bit offset field and the disk index the 16-bit
        // reserved one, as both are borrowed until FtToOffsets.
        if (p->FtType == FT_NOT_FT || p->StartingOffset / SECTOR_SIZE > 0xFFFFFFFFu || disk > 0xFFFF)
            return r = FtError("Error in FT part of HKLM\\SYSTEM\\DISK.\n");
        u32 rel = static_cast<u32>(reinterpret_cast<u8*>(m) - reinterpret_cast<u8*>(stored)) -
                  stored->FtInformationOffset;
        FT_MEMBER_DESCRIPTION copy;
        std::memcpy(&copy, work.data() + rel, sizeof copy);
        // An entry starting at byte 24675840 becomes sector 48195, whatever its offset in the blob
        // was.
        copy.OffsetToPartitionInfo = static_cast<u32>(p->StartingOffset / SECTOR_SIZE);
        copy.ReservedShort = static_cast<u16>(disk);
        std::memcpy(work.data() + rel, &copy, sizeof copy);
        return KX_OK;
    });
    if (r == KX_OK) ft.swap(work);
    return r;
}

KXRESULT FtToOffsets(_DISK_CONFIG_HEADER* blob) {
    return ForEachMember(blob, [&](FT_MEMBER_DESCRIPTION* m) -> KXRESULT {
        // The stored disk index is looked up in the new blob, so attached disks must have been
        // added in the stored order.
        DISK_PARTITION* p = ntFindPartByStart(blob, m->ReservedShort, u64{m->OffsetToPartitionInfo} * SECTOR_SIZE);
        if (!p) return FtError("Dangling FT entry in new HKLM/SYSTEM/DISK.\n");
        if (p->FtType == FT_NOT_FT) return FtError("Error in FT part of new HKLM\\SYSTEM\\DISK.\n");
        m->OffsetToPartitionInfo = static_cast<u32>(reinterpret_cast<u8*>(p) - reinterpret_cast<u8*>(blob));
        m->ReservedShort = 0;
        return KX_OK;
    });
}

// Types 0x06 and 0x07 with the high bit set, with or without bit 0x40.
bool IsFtMemberType(u8 type) { return type == 0x86 || type == 0x87 || type == 0xC6 || type == 0xC7; }

partition_info_tag* PartitionAt(disk_info_tag* di, u32 sector) {
    // Free areas, links and extended partitions are passed over without ending the search, as a
    // describable partition may follow in the list.
    for (partition_info_tag* p = di->firstPi; p; p = p->next)
        if (p->startSector == sector && !kxIsFree(p) && !kxIsLink(p) && p->fsKind != FS_EXTENDED) return p;
    return nullptr;
}

}  // namespace diskreg
