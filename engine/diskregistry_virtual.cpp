// "VirtualInfo": the disk registry of the layout the queued operations will
// leave, from the model, for the boot-time executor to put in place.
#include <vector>

#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "diskregistry_build.h"
#include "engine/ntlayer.h"
#include "engine/vmodel.h"
#include "win32/registry.h"

namespace {

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

// Types 0x05 and 0x0F are the extended partitions. They only hold logical drives, so they get no
// number of their own.
bool IsContainer(u8 type) { return type == 0x05 || type == 0x0F; }

// NT numbers a disk's partitions itself, primaries first, then the logical
// drives, each in table order; the model keeps its partitions in that order.
std::vector<std::pair<VPartitionView*, u32>> Numbered(VDriveView* drive) {
    std::vector<std::pair<VPartitionView*, u32>> out;
    u32 n = 0;
    // The count runs on from the first pass into the second. Two primaries and an extended
    // partition with one logical drive give 1, 2 and, for the logical drive, 3. Empty entries
    // (type 0) use up no number.
    for (u32 cls : {VPART_PRIMARY, VPART_LOGICAL})
        for (VPartitionView* p = drive->firstPartition; p; p = p->next)
            if (p->partClass == cls && p->entry.type != 0 && !IsContainer(p->entry.type)) out.push_back({p, ++n});
    return out;
}

// Numbers start at 1, so 0 means that the partition was not numbered.
u32 NumberOf(const std::vector<std::pair<VPartitionView*, u32>>& numbers, const VPartitionView* p) {
    for (const auto& [node, n] : numbers)
        if (node == p) return n;
    return 0;
}

KXRESULT AddDrive(diskreg::BlobBuilder& b, u32 index, VDriveView* drive, _DISK_CONFIG_HEADER* stored) {
    b.BeginDisk(drive->di ? drive->di->diskSignature : 0);
    std::vector<std::pair<VPartitionView*, u32>> numbers = Numbered(drive);
    u32 ftCopied = 0;
    for (VPartitionView* node = drive->firstPartition; node; node = node->next) {
        const VPartEntry& e = node->entry;
        if (!ntIsRecognizedType(e.type)) continue;
        // Widened before the multiplication, because a byte offset outgrows 32 bits at 4 GiB,
        // which is sector 8388608 with 512-byte sectors.
        u64 start = u64{e.startSector} * SECTOR_SIZE;
        if (diskreg::IsFtMemberType(e.type)) {
            // A member the registry does not describe stays undescribed: a
            // plain entry would let the system mount one half of a set.
            if (DISK_PARTITION* old = ntFindPartByStart(stored, index, start)) {
                // The stored entry goes in whole, with the group, letter and number it had, and
                // nothing in it is worked out again from the model.
                b.AddPartition(*old);
                ++ftCopied;
            } else {
                dprintf("FT Partition found that is not represented in the registry.  Continuing...\n");
            }
            continue;
        }
        DISK_PARTITION p{};
        p.FtType = FT_NOT_FT;
        p.StartingOffset = start;
        p.Length = u64{e.sectorCount} * SECTOR_SIZE;
        // Both '*' and NUL mean no letter. DriveLetter and AssignDriveLetter then keep the zeros
        // of the initializer.
        char letter = node->fileSystem ? node->fileSystem->GetDriveLetter() : '*';
        if (letter != '*' && letter != '\0') {
            p.DriveLetter = static_cast<u8>(letter);
            p.AssignDriveLetter = 1;
        }
        // Members copied so far on this disk are taken off the number. If partition 1 was copied
        // from the registry, partition 2 is stored as 2 - 1 = 1. A member that was skipped as
        // undescribed is not counted in ftCopied, so its number stays used.
        p.LogicalNumber = static_cast<u16>(NumberOf(numbers, node) - ftCopied);
        p.FtGroup = FT_NO_GROUP;
        p.Modified = 1;
        b.AddPartition(p);
    }
    return b.Status();
}

void DeleteBackupInfo() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\DISK", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    // The first failing delete ends the loop, normally the one that no longer finds the value. A
    // key that cannot be opened is passed over silently, and the caller is told of neither.
    while (RegDeleteValueA(key, "Backup_Info") == ERROR_SUCCESS) {}
    RegCloseKey(key);
}

// Fills a new blob from the model and writes it in place of the stored one. The fault-tolerance
// data is taken from the stored blob in terms of partition starts before any drive is added, and
// turned back into offsets only once the new blob is finished.
KXRESULT Build(VEngineView* engine, _DISK_CONFIG_HEADER* stored) {
    diskreg::BlobBuilder b(stored, "\nntDiskInfoBuild: #1 Out of memory error trying to update HKLM\\SYSTEM\\DISK.\n");
    if (KXRESULT r = b.Status()) return r;
    std::vector<u8> ft;
    KXRESULT r = diskreg::FtToStarts(stored, ft);
    u16 count = engine->GetDriveCount();
    // The first drive that fails stops the loop. A missing drive is skipped but still uses up its
    // index, so the disks after it are looked up under their own numbers.
    for (u32 i = 0; i < count && r == KX_OK; ++i)
        if (VDriveView* drive = engine->GetDrive(i)) r = AddDrive(b, i, drive, stored);
    if (r != KX_OK) return r;
    b.AddAbsentDisks(stored);
    b.Finish(ft);
    // The conversion runs only on a blob that was built without error. Every failure up to here
    // returns before the backup value is deleted or the new blob written.
    if ((r = b.Status()) != KX_OK || (r = diskreg::FtToOffsets(b.Blob())) != KX_OK) return r;
    DeleteBackupInfo();
    return ntDiskInfoWrite(b.Blob(), 1);
}

}  // namespace

KXRESULT ntDiskInfoBuildVirtual(VEngineView* engine) {
    dprintf("\nntDiskInfoBuildVirtual ...");
    // The result that stands when engine is null, since the read below is then never reached.
    KXRESULT r = KX_ERR_BAD_ARGUMENT;
    _DISK_CONFIG_HEADER* stored = nullptr;
    if (engine && (r = ntDiskInfoRead(&stored)) == KX_OK) r = Build(engine, stored);
    // Build only borrows the stored blob. It is freed here whatever the outcome, also when the
    // read failed but left a buffer behind.
    if (stored) kxFreeMemory(&stored);
    dprintf("\nntDiskInfoBuildVirtual complete (kxRet == %lu).", ul(r));
    return r;
}
