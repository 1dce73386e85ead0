/*
 * Works out which operations a partition record allows and stores them as bits in its flags.
 * kxLegalOps starts with rules on type and state, adds what KindOps grants for the kind, and then
 * takes bits away for special types and for lack of room. The neighbours are looked up in the
 * disk's chain, so that chain must be complete before the call. Measurements of a volume come
 * through the table from LegalOpsCalls, whose entries may be null.
 */
#include "core/kxdisk.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/restart.h"
#include "legalops_calls.h"

namespace {

bool Hideable(u8 type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x0B: case 0x0C: case 0x07: return true;
    default: return false;
    }
}

bool IsFat32Type(u8 type) { return type == 0x0B || type == 0x0C || type == 0x1B || type == 0x1C; }

// A FAT12 or FAT16 boot sector with clusters small enough that the root
// directory can change size.
bool RootCanChange(partition_info_tag* pi) {
    u8* buf = TempSectorBuf();
    if (!buf) return false;
    // The buffer is examined only after a successful read. Byte 13 is the number of sectors per
    // cluster, so 16 passes and 32 does not.
    bool ok = phyRead(pi->disk, pi->startSector, buf, 1) == KX_OK && kxGetLe16(buf + 510) == 0xAA55 && buf[13] < 32;
    ReleaseSectorBuf(&buf);
    return ok;
}

// An extended partition whose only records are its first extended boot
// record and free space is empty: it may be deleted.
bool HoldsLogicalDrive(const partition_info_tag* ext) {
    // Relies on chain order: the logical records follow the extended partition directly, and the
    // first primary ends the walk.
    for (const partition_info_tag* p = ext->next; p && kxIsLogical(p); p = p->next)
        if (!kxIsLink(p) && !kxIsFree(p)) return true;
    return false;
}

// The operations by kind by kind, before the copy bit.
u32 KindOps(partition_info_tag* pi) {
    const u8 kind = pi->fsKind;
    const disk_info_tag* di = pi->disk;
    // Decided before the PI_UNREADABLE test, so an unformatted record keeps move and resize even
    // with that flag set.
    if (kind == FS_UNFORMATTED) return OP_MOVE | OP_RESIZE | OP_FORMAT;
    if (kind == FS_UNREADABLE_DISK) return OP_CHECK;
    if (pi->flags & PI_UNREADABLE) return OP_CHECK | OP_FORMAT | (kind == FS_HPFS ? OP_MOVE : 0);
    switch (kind) {
    case FS_FAT:
    case FS_FAT32: {
        // Zero needs its own test because 0 % SECTOR_SIZE is 0 and would pass as a multiple.
        if (pi->bytesPerSector == 0 || pi->bytesPerSector % SECTOR_SIZE != 0) return 0;
        u32 ops = OP_LABEL | OP_RETEST | OP_CLUSTER_SIZE | OP_FORMAT | OP_RESIZE | OP_MOVE | OP_CHECK;
        if (!IsFat32Type(pi->type) && RootCanChange(pi)) ops |= OP_ROOT_SIZE;
        return ops;
    }
    case FS_FREE:
        // A logical drive takes no slot in the MBR, so only primary free space needs one to be
        // available.
        if ((kxIsLogical(pi) || FindAvailMbrSlot(pi->disk, 0) != MBR_NO_SLOT) && pi->startSector < di->totalSectors)
            return OP_CREATE;
        return 0;
    case FS_NTFS:
    case FS_HPFS:
    case FS_EXT2: return OP_LABEL | OP_FORMAT | OP_RESIZE | OP_MOVE | OP_CHECK;
    case FS_EXTENDED: return OP_RESIZE | OP_MOVE | (HoldsLogicalDrive(pi) ? 0 : OP_DELETE);
    case FS_LINUX_SWAP: return OP_FORMAT | OP_RESIZE | OP_MOVE | OP_CHECK;
    default: return kxCanMoveUnknownPartTypes() ? OP_MOVE : 0;
    }
}

bool Covered(const partition_info_tag* pi, u64 sector, u32 mask) {
    if (sector > 0xFFFFFFFFu) return false;
    u32 s = static_cast<u32>(sector);
    return kxFindPart(pi->disk->firstPi, s, s, mask) != nullptr;
}

// Whether there is a track of room before the record or after it.
bool RoomToMove(const partition_info_tag* pi) {
    const disk_info_tag* di = pi->disk;
    const u32 s = di->sectorsPerTrack, c = u32{di->heads} * s;
    const u64 start = pi->startSector;
    const bool ext = pi->fsKind == FS_EXTENDED, logical = kxIsLogical(pi);
    const u32 kinds = FIND_PRIMARY | FIND_EPBR | FIND_LOGICAL;
    // A logical always lies inside the extended partition, so including that kind would make every
    // neighbouring sector look occupied.
    const u32 mask = logical ? kinds : kinds | FIND_EXTENDED;
    // start > s comes first because the subtraction would wrap otherwise. With 63 sectors per
    // track and a start of 3024, sector 2960 must be uncovered.
    bool before = start > s && !Covered(pi, start - s - 1, mask) && (!ext || start > c) &&
                  (!logical || start > u64{c} + s);
    if (before) return true;
    // An extended partition can also give up space at its own front, so the sector one track
    // inside it is tested. The mask leaves out the extended kind, which would match the partition
    // itself.
    if (ext) return !Covered(pi, start + s, kinds) && pi->sectorCount > c;
    const u64 after = kxPiEnd(pi);
    return !Covered(pi, after, mask) && after < di->totalSectors;
}

// Step 11 for FAT volumes: the room must hold the used clusters, the system
// area and one cylinder. False when the volume cannot be measured.
bool FatRoomChecked(partition_info_tag* pi, u32* ops) {
    const LEGALOPS_ENGINE_CALLS& calls = LegalOpsCalls();
    // A minimum size of 0 means not measured yet. The result stays in the record, so later calls
    // skip the measurement.
    if (pi->minimumSize == 0) {
        if (kxFatRoomMode() == FAT_ROOM_DEFERRED) return false;
        FAT_USAGE u{};
        if (!calls.fatUsage || calls.fatUsage(pi, &u) != KX_OK) return false;
        pi->minimumSize = kxFatMinimumSize(u);
    }
    const u64 cyl = u64{pi->disk->heads} * pi->disk->sectorsPerTrack;
    // With a minimum of 10000 and cylinders of 1008 sectors, a room of 11008 keeps resize and
    // 11007 loses it. The sum is 64 bits wide so it cannot wrap.
    if (pi->room < u64{pi->minimumSize} + cyl) *ops &= ~OP_RESIZE;
    return true;
}

void OtherRoomChecked(partition_info_tag* pi, u32* ops) {
    const LEGALOPS_ENGINE_CALLS& calls = LegalOpsCalls();
    u32 smallest = 0, largest = 0;
    if (!calls.resizeInfo || calls.resizeInfo(pi, &smallest, &largest) != KX_OK) return;
    const disk_info_tag* di = pi->disk;
    const u32 cyl = u32{di->heads} * di->sectorsPerTrack;
    const bool ext = pi->fsKind == FS_EXTENDED;
    // A range of a cylinder or more keeps resize without a look at the neighbours. The first
    // comparison keeps the unsigned difference from wrapping.
    if (!ext && !(largest >= smallest && largest - smallest < cyl)) return;
    const u64 after = kxPiEnd(pi);
    bool blocked = Covered(pi, after, FIND_PRIMARY | FIND_EPBR | FIND_LOGICAL) || after >= di->totalSectors;
    // An extended partition that cannot grow may still shrink, unless a logical occupies its last
    // sector. The count is tested first so that after - 1 lies inside it.
    if (ext) blocked = blocked && pi->sectorCount && Covered(pi, after - 1, FIND_LOGICAL);
    if (blocked) *ops &= ~OP_RESIZE;
}

}  // namespace

KXRESULT kxLegalOps(partition_info_tag* pi) {
    disk_info_tag* di = pi->disk;
    const u64 end = kxPiEnd(pi);
    const u8 kind = pi->fsKind;
    // Bits from an earlier call are dropped first, so the function can run again after the layout
    // changes.
    pi->flags &= ~(PI_OPERATION_BITS | PI_BEYOND_1024);
    if (end > di->sectorsBelow1024) pi->flags |= PI_BEYOND_1024;

    u32 ops = 0;
    const bool active = pi->flags & PI_ACTIVE, logical = kxIsLogical(pi);
    if (!active && !logical && kind != FS_EXTENDED && kind != FS_FREE && kind != FS_NETWARE && kind != FS_LINUX_SWAP)
        ops |= OP_ACTIVE;
    if (IsPartKnownHidden(pi->type))
        ops |= OP_UNHIDE;
    else if (Hideable(pi->type) && !(active && !logical && (di->flags & DI_SYSTEM_DISK)))
        ops |= OP_HIDE;
    if (kind != FS_EXTENDED && kind != FS_FREE && kind != FS_UNREADABLE_DISK) ops |= OP_FORMAT | OP_DELETE;
    if (kind != FS_UNREADABLE_DISK) ops |= OP_INFO;

    const LEGALOPS_ENGINE_CALLS& calls = LegalOpsCalls();
    if (calls.bootManLegalOps)
        calls.bootManLegalOps(pi);
    else
        pi->bootManagerOps = 0;

    const partition_info_tag* ext = di->extendedPi;
    // A record that runs past the disk end gets nothing from KindOps and no copy, but may still be
    // deleted if its kind allowed that above.
    if (end > di->totalSectors) {
        ops &= ~OP_FORMAT;
    } else if (logical && ext && kxPiEnd(ext) > di->totalSectors) {
        ops &= ~OP_DELETE;
    } else {
        ops |= KindOps(pi);
        if (kxCanMovePartType(pi) || kind == FS_FREE) {
            u32 targets = 0;
            // Copy is offered only if at least one target was found for this record.
            kxSetPiCopy2(pi, &targets);
            if (targets) ops |= OP_COPY;
        }
    }

    // These exclusions must follow KindOps, which would otherwise grant the same bits again.
    if (pi->type == 0x12 && kind == FS_UNFORMATTED) ops &= ~(OP_ACTIVE | OP_FORMAT | OP_RESIZE | OP_MOVE);
    if (pi->type == 0x12 || pi->type == 0xDE)
        ops &= ~(OP_LABEL | OP_ACTIVE | OP_CLUSTER_SIZE | OP_ROOT_SIZE | OP_FORMAT | OP_MOVE);

    if ((ops & OP_MOVE) && !RoomToMove(pi)) ops &= ~OP_MOVE;
    if (ops & OP_RESIZE) {
        // A FAT volume that cannot be opened leaves resize as it is; the
        // fault-tolerance rule below still holds for it.
        if (kind == FS_FAT || kind == FS_FAT32)
            FatRoomChecked(pi, &ops);
        else
            OtherRoomChecked(pi, &ops);
    }

    // Comes last so that no earlier grant survives for these two types.
    if (pi->type == 0x86 || pi->type == 0x87)
        ops &= ~(OP_LABEL | OP_ACTIVE | OP_ROOT_SIZE | OP_FORMAT | OP_DELETE | OP_RESIZE | OP_MOVE | OP_CHECK);
    pi->flags |= ops;
    return KX_OK;
}
