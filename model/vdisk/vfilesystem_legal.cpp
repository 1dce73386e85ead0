// The word of legal file-system operations, recomputed for every partition
// after each model change.
#include "core/ntlayer.h"
#include "core/restart.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

// Works out the mask of operations a partition allows at this moment. The switch grants bits by
// file-system kind from facts gathered once at the top, such as a read-only disk, room to move and
// room for a copy. The steps after the switch only take bits away, so they have to stay last, or a
// kind could regain what its type byte, Windows or an unreadable volume forbids.
bool Movable(VPartition* p, bool ro) {
    if (ro) return false;
    if (p->GetMinStart() < p->Start() || p->End() < p->GetMaxEnd()) return true;
    if (!p->IsContainer()) return false;
    // A container without room still moves when its free space can.
    VPartition* next = p->Next();
    if (next && next->IsFree()) return true;
    VPartition* last = nullptr;
    // The walk ends at the first partition that is not logical. Only free space at the front or
    // the end of the chain counts, not a gap between two used drives.
    for (VPartition* q = next; q && q->Kind() == VPART_LOGICAL; q = q->Next()) last = q;
    return last && last->IsFree();
}

}  // namespace

void VFileSystem::ComputeLegalOperations() {
    legalOps = 0;
    VPartition* p = partition;
    VEngine* engine = p->Engine();
    const bool ro = p->Drive()->IsReadOnly() != 0;
    const bool windows = currentLetter != '*' && IsWindowsDrive(currentLetter);
    const u8 t = p->Type();
    const bool vendor = t == 0x12 || t == 0xDE;
    const bool movable = Movable(p, ro);
    // A copy needs one free region as large as the partition; several smaller ones do not add up.
    const bool copyable = engine->GetLargestFreeRegion(0) >= p->Size();
    const bool unknownMoves = kxCanMoveUnknownPartTypes();
    const bool onDisk = p->pi != nullptr;
    u32& w = legalOps;
    switch (code) {
    // FAT collects bits through two fallthroughs: its own root directory bit, then those shared
    // with FAT32, then the common set. The order of these labels therefore matters.
    case FS_FAT:
        if (!ro && !vendor && CanResizeRootEntries()) w |= VFS_OP_RESIZE_ROOT;
        [[fallthrough]];
    case FS_FAT32:
        if (!ro) {
            w |= VFS_OP_DEFRAG | VFS_OP_RETEST;
            if (!vendor) w |= VFS_OP_CLUSTER;
        }
        [[fallthrough]];
    case FS_NTFS:
    case FS_HPFS:
    case FS_EXT2:
        if (onDisk) w |= VFS_OP_CHECK;
        w |= VFS_OP_INFO;
        if (copyable) w |= VFS_OP_COPY;
        if (movable && !vendor) w |= VFS_OP_MOVE;
        if (!ro) {
            // Vendor types may still be resized on a writable disk, though they get no move,
            // format or label.
            w |= VFS_OP_RESIZE;
            if (!vendor) w |= VFS_OP_FORMAT | VFS_OP_LABEL;
        }
        break;
    case FS_EXTENDED:
        if (movable) w |= VFS_OP_MOVE | VFS_OP_RESIZE;
        w |= VFS_OP_INFO;
        break;
    case FS_BOOTMGR:
    case FS_LINUX_OTHER:
        if (unknownMoves) {
            if (movable) w |= VFS_OP_MOVE;
            if (copyable) w |= VFS_OP_COPY;
        }
        w |= VFS_OP_INFO;
        break;
    case FS_FREE:
        w |= VFS_OP_INFO;
        break;
    case FS_LINUX_SWAP:
        if (onDisk) w |= VFS_OP_CHECK;
        w |= VFS_OP_INFO;
        if (copyable) w |= VFS_OP_COPY;
        if (movable) w |= VFS_OP_MOVE;
        if (!ro) w |= VFS_OP_FORMAT | VFS_OP_RESIZE;
        break;
    case FS_UNFORMATTED:
        if (!ro && !vendor) {
            w |= VFS_OP_FORMAT | VFS_OP_RESIZE;
            if (unknownMoves) {
                if (movable) w |= VFS_OP_MOVE;
                if (copyable) w |= VFS_OP_COPY;
            }
        }
        w |= VFS_OP_INFO;
        break;
    default:
        if (!ro && t != 0x86 && t != 0x87) {
            w |= VFS_OP_FORMAT;
            if (unknownMoves) {
                if (movable) w |= VFS_OP_MOVE;
                if (copyable) w |= VFS_OP_COPY;
            }
        }
        w |= VFS_OP_INFO;
        break;
    }
    // This overrides every branch above, so the drive Windows runs from cannot be formatted
    // whatever its kind.
    if (t == 0x86 || t == 0x87 || windows) w &= ~VFS_OP_FORMAT;
    if ((w & VFS_OP_CHECK) && !p->CanLockVolume()) w &= ~VFS_OP_CHECK;
    // Check, information and format survive an unreadable volume if they were granted.
    if (p->pi && (p->pi->flags & PI_UNREADABLE))
        w &= ~(VFS_OP_RESIZE | VFS_OP_MOVE | VFS_OP_LABEL | VFS_OP_COPY | VFS_OP_RESIZE_ROOT | VFS_OP_CLUSTER |
               VFS_OP_RETEST);
}
