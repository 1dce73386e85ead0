/*
 * Creates a partition in free space and, unless it is extended or unformatted, formats it.
 * enCreate checks the request, lets PlacePrimary or PlaceLogical move start and count onto
 * cylinder boundaries, and has the table editor write the entry with a type byte chosen from kind,
 * size and position. The editor rebuilds the disk's list, so the new record is looked up
 * afterwards by its sectors. If the system notice or the format fails, UndoCreate takes the entry
 * out again; once the format is done, later failures leave the partition in place.
 */
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "core/restartflags.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"
#include "engine/ntlayer.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 TEXT_CREATING_PARTITION = 1027;
constexpr u16 REBOOT_OP_CREATE = 4;
constexpr u32 FAT16_MOST_SECTORS = 4178367;        // largest FAT16 with 32 KB clusters
constexpr u32 FAT16_MOST_SECTORS_64K = 8356159;    // with 64 KB clusters

bool IsExtendedRequest(u8 kind) { return kind == FS_EXTENDED; }

// For a partition that gets formatted this type is provisional: an ext2 request starts as 0x0B
// here and enFormat makes it 0x83. For an unformatted one it stays, and the size picks the kind:
// 5000000 sectors count as FAT32 under the 32 KB limit, but as FAT once 64 KB clusters are
// allowed.
u8 CreateType(disk_info_tag* di, u8 kind, u32 start, u32 count, bool logical) {
    if (kind == FS_UNFORMATTED) {
        const u32 most = gPrefs && gPrefs->GetAllow64KClusters() ? FAT16_MOST_SECTORS_64K : FAT16_MOST_SECTORS;
        kind = count > most ? FS_FAT32 : FS_FAT;
    }
    // Logical drives, and partitions of at most 65535 sectors, keep the small-disk types wherever
    // they end.
    if (!logical && count > 0xFFFF && enops::EndsBeyond1024(di, start, count)) {
        if (kind == FS_FAT) return 0x0E;
        if (kind == FS_FAT32) return 0x0C;
        return 0x07;
    }
    if (kind == FS_FAT) return count < 0x8000 ? 0x01 : count < 0x10000 ? 0x04 : 0x06;
    if (kind == FS_NTFS) return 0x07;
    return 0x0B;
}

// Places a logical drive on cylinder boundaries clear of the records around it.
KXRESULT PlaceLogical(disk_info_tag* di, u32* start, u32* count) {
    const u32 c = u32{di->heads} * di->sectorsPerTrack;
    const u64 end = u64{*start} + *count;
    u64 s = kxRoundSize(0, c, *start, ROUND_NEAREST);
    constexpr u32 blocking = FIND_PRIMARY | FIND_LOGICAL | FIND_EPBR;
    for (;;) {
        partition_info_tag* p = kxFindPart(di->firstPi, static_cast<u32>(s), static_cast<u32>(s), blocking);
        if (!p) break;
        // The new drive's own boot record takes the place of an unused one.
        if (kxIsLink(p) && p->startSector == s && EpbrForFree(p)) {
            // The list has changed, so the same sector is looked up again before it counts as
            // clear.
            kxFreePi(&p);
            continue;
        }
        // Any other record here pushes the start one cylinder on while the requested end stays, so
        // the drive shrinks rather than slides.
        s += c;
        if (s >= end) return KX_ERR_NO_ROOM;
    }
    u64 size = end > s ? end - s : 0;
    if (s + size > di->knownEnd) size = di->knownEnd > s ? di->knownEnd - s : 0;
    // With 16065-sector cylinders, 40000 remaining sectors become 32130; less than half a cylinder
    // becomes 0 and ends as no room.
    size = u64{kxRoundSize(0, c, static_cast<u32>(size), ROUND_NEAREST)};
    while (size > 0 &&
           kxFindPart(di->firstPi, static_cast<u32>(s), static_cast<u32>(s + size - 1), blocking))
        size = size > c ? size - c : 0;
    if (size == 0) return KX_ERR_NO_ROOM;
    *start = static_cast<u32>(s);
    *count = static_cast<u32>(size);
    return KX_OK;
}

KXRESULT PlacePrimary(disk_info_tag* di, bool extended, u32* start, u32* count) {
    const u32 c = u32{di->heads} * di->sectorsPerTrack;
    const u64 requestedEnd = u64{*start} + *count;  // one past the last sector
    u64 s = *start;
    if (extended && s < c) s = c;
    // A primary asked for in cylinder 0 starts on the second track, which leaves the first to the
    // boot record: with 63 sectors per track, a start of 0 gives 63. An extended one was already
    // moved to cylinder 1.
    s = s < c ? di->sectorsPerTrack : kxRoundSize(0, c, static_cast<u32>(s), ROUND_NEAREST);
    // Logical drives need no bit of their own: they lie inside the extended partition, which
    // blocks its whole range.
    constexpr u32 blocking = FIND_PRIMARY | FIND_EXTENDED;
    while (kxFindPart(di->firstPi, static_cast<u32>(s), static_cast<u32>(s), blocking)) {
        s += c;
        if (s >= requestedEnd) return KX_ERR_NO_ROOM;
    }
    // The last sector: below the known end, at the end of its cylinder.
    u64 last = requestedEnd - 1;
    if (last >= di->knownEnd) last = di->knownEnd ? di->knownEnd - 1 : 0;
    // With 16065-sector cylinders, 40000 becomes 48194. Should that reach the known end, one whole
    // cylinder is given up, and the test against c keeps the unsigned subtraction from wrapping.
    last = last / c * c + c - 1;
    if (last >= di->knownEnd) {
        if (last < c) return KX_ERR_NO_ROOM;
        last -= c;
    }
    while (last >= s && kxFindPart(di->firstPi, static_cast<u32>(s), static_cast<u32>(last), blocking)) {
        // No more than one cylinder is left and something still stands in it.
        if (last < s + c) return KX_ERR_NO_ROOM;
        last -= c;
    }
    if (last < s) return KX_ERR_NO_ROOM;
    *start = static_cast<u32>(s);
    *count = static_cast<u32>(last - s + 1);
    return KX_OK;
}

// Searches the whole range, because a logical drive's data begins after its boot record and not at
// the start that was placed.
partition_info_tag* FindCreated(disk_info_tag* di, u32 start, u32 count, bool extended) {
    const u32 mask = extended ? FIND_EXTENDED : FIND_PRIMARY | FIND_LOGICAL;
    return kxFindPart(di->firstPi, start, start + count - 1, mask);
}

void RebuildFree(disk_info_tag* di) {
    vRemoveFree(di);
    kxAddFree(di);
}

// A creation whose format failed goes again, so the table holds no
// partition without a file system.
void UndoCreate(partition_info_tag* pi) {
    disk_info_tag* di = pi->disk;
    partition_info_tag* clone = nullptr;
    if (kxClonePi(pi, &clone) != KX_OK || !clone) {
        dprintf("\nenCreate: Unable to restore to pre-create state.");
        return;
    }
    // The delete frees pi, so the system is told through the clone, and only when the entry went.
    // Errors are traced, not returned: the caller reports the failure that led here.
    if (KXRESULT r = kxDeletePartition(pi))
        dprintf("\nenCreate: Failed in call to kxDeletePartition %lu.", static_cast<unsigned long>(r));
    else if (KXRESULT n = osNotifyDelete(clone))
        dprintf("\nenCreate: Failed in call to osNotifyDelete %lu.", static_cast<unsigned long>(n));
    RebuildFree(di);
    kxResetLegalOps(di);
    kxFreeClone(&clone);
}

}  // namespace

// Start and size are a request that placement may shift or shrink. The caller must not use
// freeRegion after a creation, since the rebuild drops that record.
KXRESULT enCreate(partition_info_tag* freeRegion, u8 fsKind, char* label, u32 sectors, u32 startSector,
                  u32 formatFlags, char driveLetter) {
    dprintf("\nenCreate ...");
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(TEXT_CREATING_PARTITION);
    auto done = [](KXRESULT r) {
        enops::TraceExit("enCreate", r);
        return r;
    };
    if (!freeRegion || !freeRegion->disk || !kxIsFree(freeRegion)) return done(KX_ERR_NOT_FREE_SPACE);
    if (sectors == 0) return done(KX_ERR_NO_ROOM);
    disk_info_tag* di = freeRegion->disk;
    const bool extended = IsExtendedRequest(fsKind);
    partition_info_tag* ext = di->extendedPi;
    // The start sector decides this, not the free record handed in.
    const bool logical = !extended && ext && startSector >= ext->startSector && startSector < kxPiEnd(ext);
    if (extended && ext) return done(KX_ERR_NO_ROOM);
    // A cylinder of zero sectors would be divided by in PlacePrimary, and the searches would step
    // by nothing.
    if (di->heads == 0 || di->sectorsPerTrack == 0) return done(KX_ERR_BAD_ARGUMENT);
    // A format that would refuse the label must not leave a partition behind.
    if ((fsKind == FS_FAT || fsKind == FS_FAT32) && !FatLabelIsValid(label)) return done(KX_ERR_BAD_ARGUMENT);

    u32 start = startSector;
    u32 count = sectors;
    KXRESULT r = logical ? PlaceLogical(di, &start, &count) : PlacePrimary(di, extended, &start, &count);
    if (r) return done(r);
    // Must come before the table edit, as it still reads the free record.
    u8 type = extended ? (u64{start} + count > di->sectorsBelow1024 ? 0x0F : 0x05)
                       : CreateType(di, fsKind, start, count, kxIsLogical(freeRegion));
    // The free record goes with the rebuild the table editor does.
    freeRegion = nullptr;
    enops::NEW_PARTITION_RECORD record;
    if ((r = enops::SystemDiskTail(di, logical))) return done(r);
    // Begun with the final range before the table is written; Made follows the format, and
    // Renumber comes last.
    if ((r = record.Begin(di, start, count))) return done(r);
    if ((r = kxCreatePartition(di, type, start, count, 0))) return done(r);
    partition_info_tag* pi = FindCreated(di, start, count, extended);
    if (!pi) return done(KX_ERR_NOT_IN_CHAIN);
    if ((r = osNotifyCreate(pi, fsKind, driveLetter))) {
        UndoCreate(pi);
        return done(r);
    }

    // enFormat answers "not supported" for these two kinds, which would undo the creation, so the
    // kind is set directly.
    if (extended || fsKind == FS_UNFORMATTED) {
        pi->fsKind = fsKind;
    } else if ((r = enFormat(pi, fsKind, label, formatFlags))) {
        UndoCreate(pi);
        return done(r);
    }
    // Formatted: from here a cut leaves the partition in place, and the
    // next start renumbers the boot files.
    if ((r = record.Made(pi))) return done(r);

    kxResetLegalOps();
    if (pi->fsKind != FS_EXTENDED && pi->type != 0x05 && pi->type != 0x0F) {
        u32 quarantine = 0;
        if (KXRESULT n = NotifyPartitionInfo(NOTIFY_CREATED, pi, &quarantine, pi->startSector, pi->startSector))
            dprintf("\nenCreate: NotifyPartitionInfo %lu", static_cast<unsigned long>(n));
    }
    kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_CREATE, pi);
    // The partition exists whatever the boot files say; a failed fix-up is
    // reported, not undone.
    if (KXRESULT n = record.Renumber(pi))
        dprintf("\nenCreate: UpdateDLAndDNs %lu", static_cast<unsigned long>(n));
    scope.Done();
    return done(KX_OK);
}
