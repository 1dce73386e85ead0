// "Information" rebuilt from the live disks and their drive layouts, in
// both builds: the windowed program's rebuild, and the boot-time one after
// a run that the disks no longer match.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "diskregistry_build.h"
#include "engine/ntlayer.h"
#include "win32/win32.h"

namespace {

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

// Keeps the number a disk had before, so that a failed run can put it back.
struct NewSignature {
    disk_info_tag* di;
    u32 signature;
    u32 old;
};

// A signature that never reached its disk is not the disk's.
void Forget(const std::vector<NewSignature>& given) {
    // A disk whose sector was written has the flag by now and keeps its new number; the others get
    // the old one back.
    for (const NewSignature& g : given)
        if (!(g.di->flags & DI_HAS_SIGNATURE)) g.di->diskSignature = g.old;
}

// Signatures from the clock repeat within one tick; a disk must not get the
// signature of another disk, present or remembered.
u32 UniqueSignature(disk_info_tag* di, const _DISK_CONFIG_HEADER* stored, const std::vector<NewSignature>& given) {
    std::vector<u32> taken;
    for (disk_info_tag* d = diFirst; d; d = d->next)
        if (d->flags & DI_HAS_SIGNATURE) taken.push_back(d->diskSignature);
    // Numbers handed out earlier in this run are not flagged on their disks yet, so the loop above
    // misses them.
    for (const NewSignature& g : given) taken.push_back(g.signature);
    if (stored->DiskInformationSize >= sizeof(DISK_REGISTRY)) {
        const u8* base = reinterpret_cast<const u8*>(stored);
        u32 at = stored->DiskInformationOffset;
        u16 count = reinterpret_cast<const DISK_REGISTRY*>(base + at)->NumberOfDisks;
        at += sizeof(DISK_REGISTRY);
        for (u32 i = 0; i < count; ++i) {
            const auto* disk = reinterpret_cast<const DISK_DESCRIPTION*>(base + at);
            taken.push_back(disk->Signature);
            at += sizeof(DISK_DESCRIPTION) + u32{disk->NumberOfPartitions} * sizeof(DISK_PARTITION);
        }
    }
    u32 sig = ntFormDiskSignature(di);
    for (;;) {
        // 0 means no signature and counts as taken. If 0x10 and 0x11 are in use and the clock
        // yields 0x10, the result is 0x12.
        bool clash = sig == 0;
        for (u32 t : taken) clash = clash || t == sig;
        if (!clash) return sig;
        ++sig;
    }
}

// One disk's description from its drive layout. 101 when a fault-tolerance
// member has no entry to copy.
KXRESULT AddDisk(diskreg::BlobBuilder& b, u32 index, disk_info_tag* di, u32 signature,
                 _DISK_CONFIG_HEADER* stored, u8* layoutBuf) {
    KXRESULT r = ntGetDriveLayout(di->handle, layoutBuf, DISK_BLOB_BUFFER);
    if (r != KX_OK) {
        dprintf("\nntDiskInfoRebuild: Error %lu getting the drive layout\n", ul(r));
        return r;
    }
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(layoutBuf);
    // Caps the reported count at the entries the buffer can hold, so sorting and reading stay
    // inside it.
    u32 most = (DISK_BLOB_BUFFER - offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry)) / sizeof(PARTITION_INFORMATION);
    u32 count = layout->PartitionCount < most ? layout->PartitionCount : most;
    // Entries enter the blob in order of position on the disk, whatever their order in the
    // partition table.
    if (count > 1) std::qsort(layout->PartitionEntry, count, sizeof(PARTITION_INFORMATION), ntCompareStart);
    b.BeginDisk(signature);
    u32 ftCopied = 0;
    for (u32 i = 0; i < count; ++i) {
        const PARTITION_INFORMATION& e = layout->PartitionEntry[i];
        if (!ntIsRecognizedType(e.PartitionType)) continue;
        u64 start = static_cast<u64>(e.StartingOffset.QuadPart);
        if (diskreg::IsFtMemberType(e.PartitionType)) {
            // The stored description is found by disk index and start. A member is copied whole
            // because its group and state cannot be derived from the drive layout.
            DISK_PARTITION* old = ntFindPartByStart(stored, index, start);
            if (!old) {
                dprintf("Inconsistency between PI and HKLM/SYSTEM/DISK for FT part.\n");
                return KX_ERR_DISK_REGISTRY;
            }
            b.AddPartition(*old);
            ++ftCopied;
            continue;
        }
        DISK_PARTITION p{};
        p.FtType = FT_NOT_FT;
        p.StartingOffset = start;
        p.Length = static_cast<u64>(e.PartitionLength.QuadPart);
        partition_info_tag* pi = diskreg::PartitionAt(di, static_cast<u32>(start / SECTOR_SIZE));
        // '*' stands for no letter; the zeroed entry then keeps letter 0 and no assignment.
        if (pi && pi->driveLetter != '*') {
            p.DriveLetter = static_cast<u8>(pi->driveLetter);
            p.AssignDriveLetter = 1;
        }
        // Copied members are counted out: after one of them, partition number 3 gets logical
        // number 2.
        p.LogicalNumber = static_cast<u16>(e.PartitionNumber - ftCopied);
        p.FtGroup = FT_NO_GROUP;
        p.Modified = 1;
        b.AddPartition(p);
    }
    return b.Status();
}

bool Differs(const _DISK_CONFIG_HEADER* a, const _DISK_CONFIG_HEADER* b) {
    // With equal part sizes both blobs reach equally far, so the comparison below does not run
    // past the shorter one.
    if (a->DiskInformationOffset != b->DiskInformationOffset || a->DiskInformationSize != b->DiskInformationSize ||
        a->FtInformationSize != b->FtInformationSize)
        return true;
    // The built header has checksum 0, so a stored blob with another checksum counts as different.
    return std::memcmp(a, b, ntDiskInfoLength(a)) != 0;
}

// Works from the stored blob to a new one and writes only on a difference. Failures before the
// registry write leave both registry and disks as they were.
KXRESULT Rebuild(_DISK_CONFIG_HEADER* stored) {
    std::vector<u8> ft;
    diskreg::BlobBuilder b(stored, "\nntDiskInfoRebuild: #1 Out of memory error trying to update HKLM\\SYSTEM\\DISK.\n");
    if (KXRESULT r = b.Status()) return r;
    u8* layoutBuf = nullptr;
    if (kxGetMemory(DISK_BLOB_BUFFER, &layoutBuf) != KX_OK) {
        dprintf("\nntDiskInfoRebuild: #2 Out of memory error trying to update HKLM\\SYSTEM\\DISK.\n");
        return KX_ERR_NO_MEMORY;
    }
    // A broken reference ends the run here, before the loop gives out signatures.
    KXRESULT r = diskreg::FtToStarts(stored, ft);
    std::vector<NewSignature> given;
    u32 index = 0;
    for (disk_info_tag* di = diFirst; di && r == KX_OK; di = di->next, ++index) {
        u32 signature = di->diskSignature;
        // A disk the user keeps from changes gets no signature written.
        if (!(di->flags & DI_HAS_SIGNATURE) && !(di->flags & DI_EXCLUDED)) {
            signature = UniqueSignature(di, stored, given);
            given.push_back({di, signature, di->diskSignature});
            di->diskSignature = signature;
        }
        // The one layout buffer is reused from disk to disk, as AddDisk copies what it needs into
        // the builder.
        r = AddDisk(b, index, di, signature, stored, layoutBuf);
    }
    kxFreeMemory(&layoutBuf);
    if (r == KX_OK) {
        // Remembered disks go behind the attached ones, so the index of an attached disk stays its
        // place in the list.
        b.AddAbsentDisks(stored);
        b.Finish(ft);
        if ((r = b.Status()) == KX_OK) r = diskreg::FtToOffsets(b.Blob());
    }
    if (r == KX_OK && Differs(b.Blob(), stored)) {
        r = ntDiskInfoWrite(b.Blob(), 0);
        // Only now that the registry names them may the disks carry them.
        for (std::size_t i = 0; r == KX_OK && i < given.size(); ++i) {
            // Taken from the list of this run, as the listing inside ntDiskInfoWrite has just read
            // the signatures from the disks again.
            r = ntWriteMbrDiskSignature(given[i].di, given[i].signature);
            if (r == KX_OK) given[i].di->flags |= DI_HAS_SIGNATURE;
        }
    }
    // Runs after success as well, where it changes nothing for disks that got their signature.
    Forget(given);
    return r;
}

}  // namespace

KXRESULT ntDiskInfoRebuildLive() {
    dprintf("\nntDiskInfoRebuild ...");
    _DISK_CONFIG_HEADER* stored = nullptr;
    KXRESULT r = ntDiskInfoRead(&stored);
    if (r == KX_OK) r = Rebuild(stored);
    // A failed read leaves the pointer null, so there is nothing to free then.
    if (stored) kxFreeMemory(&stored);
    dprintf("\nntDiskInfoRebuild complete (kxRet == %lu).", ul(r));
    return r;
}
