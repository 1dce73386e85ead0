#include <cstring>

#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/limits.h"
#include "core/progress.h"
#include "core/restartflags.h"
#include "enapi_copypart.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"
#include "engine/enmove.h"
#include "engine/ntlayer.h"
#include "fat/fat_serial.h"

namespace {

constexpr u16 REBOOT_OP_COPY = 3;
// A vendor's configuration partition: its serial is part of its identity.
constexpr u8 TYPE_KEEPS_SERIAL = 0x12;
constexpr u8 BOOT_INDICATOR_ACTIVE = 0x80;

bool TakesNewSerial(u8 kind) {
    return kind == FS_FAT || kind == FS_FAT32 || kind == FS_HPFS || kind == FS_EXT2 || kind == FS_NTFS;
}

bool CanBeGrown(u8 kind) {
    return kind == FS_FAT || kind == FS_NTFS || kind == FS_EXTENDED || kind == FS_HPFS || kind == FS_EXT2 ||
           kind == FS_LINUX_SWAP || kind == FS_FAT32 || kind == FS_UNFORMATTED;
}

void TraceFailure(const char* what, KXRESULT r) {
    dprintf("\nkxCopyPartition: %s %lu", what, static_cast<unsigned long>(r));
}

void SetupCopyErrors() {
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 1, 96);
}

void RebuildFree(disk_info_tag* di) {
    vRemoveFree(di);
    kxAddFree(di);
    kxResetLegalOps(di);
}

// The source stays locked for the whole copy, so nothing writes to it.
class SOURCE_HOLD {
public:
    ~SOURCE_HOLD() {
        if (locked_) kxLogUnlock(handle_, 0);
        if (open_) kxLogClose(handle_);
    }
    KXRESULT Take(partition_info_tag* pi) {
        if (KXRESULT r = kxLogOpen(pi, &handle_)) return r;
        open_ = true;
        if (KXRESULT r = kxLogLock(handle_)) return r;
        locked_ = true;
        return KX_OK;
    }

private:
    u32 handle_ = 0;
    bool open_ = false;
    bool locked_ = false;
};

// A new serial and, on another disk, that disk's geometry in the boot sector.
KXRESULT MakeOwnVolume(partition_info_tag* copy, const partition_info_tag* source) {
    const bool serial = TakesNewSerial(copy->fsKind) && source->type != TYPE_KEEPS_SERIAL;
    const bool otherDisk = copy->disk != source->disk;
    if (!serial && !otherDisk) return KX_OK;
    u32 handle = 0;
    if (KXRESULT r = kxLogOpen(copy, &handle)) return r;
    KXRESULT r = KX_OK;
    if (otherDisk) r = SetBootGeometry(handle, copy->fsKind, copy->disk->heads, copy->disk->sectorsPerTrack);
    if (r == KX_OK && serial) {
        copy->serialNumber = GimmeUniqueID();
        r = AssignSerialNumber(handle, copy->serialNumber, copy->fsKind, copy->sectorCount);
    }
    kxLogClose(handle);
    return r;
}

// 0 when the copy reached the target size.
KXRESULT Grow(partition_info_tag* copy, u32 target) {
    if (!CanBeGrown(copy->fsKind)) return KX_ERR_NOT_SUPPORTED;
    PARTITION_LIMITS* limits = nullptr;
    KXRESULT r = enGetResizeLimits(copy, &limits, 0);
    if (r == KX_OK && !limits) r = KX_ERR_NOT_SUPPORTED;
    if (r) return r;
    auto* fat = (copy->fsKind == FS_FAT || copy->fsKind == FS_FAT32) ? dynamic_cast<FAT_LIMITS*>(limits) : nullptr;
    if (fat) {
        const u32 clusterBytes = fat->GetClustSize();
        fat->SetSize(target);
        fat->SetClustSize(clusterBytes);
    } else {
        limits->SetSize(target);
    }
    r = enResize(copy, limits, 0);
    delete limits;
    return r;
}

KXRESULT CheckCopy(partition_info_tag* copy) {
    SetupCopyErrors();
    KXRESULT r = enCheck(copy, 0);
    if (r == KX_ERR_NOT_SUPPORTED && (gulKxFlags & KXF_MOVE_UNKNOWN)) r = KX_OK;
    return r;
}

// A copy of the boot partition onto a disk that has none can boot that disk.
void ActivateIfFirst(partition_info_tag* copy, const partition_info_tag* source) {
    if (!(source->flags & PI_ACTIVE) || kxIsLogical(source) || kxIsLogical(copy) || copy->disk == source->disk)
        return;
    for (partition_info_tag* p = copy->disk->firstPi; p; p = p->next)
        if (p != copy && !kxIsLogical(p) && !kxIsFree(p) && (p->flags & PI_ACTIVE)) return;
    KXRESULT r = ModifyPt(copy->disk, copy->tableSector, copy->tableIndex, copy->startSector,
                          static_cast<u32>(kxPiEnd(copy) - 1), BOOT_INDICATOR_ACTIVE, copy->type);
    // The copy is whole without the flag; it only cannot boot its disk yet.
    if (r) TraceFailure("ModifyPt", r);
    else copy->flags |= PI_ACTIVE;
}

// The copy's record describes the source's volume, which is now its own.
KXRESULT TakeOverVolume(partition_info_tag* copy, const partition_info_tag* source) {
    copy->fsKind = source->fsKind;
    copy->usedSectors = source->usedSectors;
    copy->freeSectors = source->freeSectors;
    copy->fileEstimate = source->fileEstimate;
    copy->flags &= ~PI_CHECKED;
    copy->driveLetter = '*';
    KXRESULT r = MakeOwnVolume(copy, source);
    RebuildFree(copy->disk);
    return r;
}

// Growth to the target size, else the check of the copy as it is.
KXRESULT SizeAndCheck(partition_info_tag* copy, u32 target, u32 flags, PROGRESS& scope) {
    bool check = !(flags & COPY_SKIP_CHECK_AFTER);
    if (target != copy->sectorCount) {
        scope.SetRange(80, 95);
        // The copy stays at the size it was made with when it cannot grow;
        // what a failed resize left behind goes through the check below.
        if (KXRESULT g = Grow(copy, target)) TraceFailure("growth to whole cylinders", g);
        else check = false;
    }
    if (check)
        if (KXRESULT r = CheckCopy(copy)) return r;
    if (copy->fsKind == FS_UNFORMATTED) UpdateUnformatted(copy);
    return KX_OK;
}

KXRESULT CopyData(partition_info_tag* copy, partition_info_tag* source, u32 flags, u32* target,
                  PROGRESS& scope) {
    u32 state = 0;
    if (source->fsKind == FS_BOOTMGR) {
        *target = copy->sectorCount;
        SaveState(source);
        SaveState(copy);
        scope.SetRange(10, 95);
        return MoveVolume(copy, source, &state, flags & COPY_TEST_BAD_SECTORS, MOVE_MODE_COPY);
    }
    *target = (flags & COPY_KEEP_SIZE) ? copy->sectorCount : CopyTargetSize(copy);
    // The volume writes the record's label into the boot sector it leaves.
    std::memcpy(copy->label, source->label, sizeof copy->label);
    copy->label[sizeof copy->label - 1] = '\0';
    SaveState(source);
    SaveState(copy);
    scope.SetRange(5, 10);
    if (!((flags & COPY_SKIP_CHECK_IF_CHECKED) && (source->flags & PI_CHECKED))) {
        SetupCopyErrors();
        if (KXRESULT r = Check(source)) return r;
    }
    scope.SetRange(10, *target == copy->sectorCount ? 95 : 80);
    return MoveVolume(copy, source, &state, flags & COPY_TEST_BAD_SECTORS, MOVE_MODE_COPY);
}

// A copy made without a recovery record carries the marker type until its
// volume is whole: the next start tells a half copy, which nothing names
// yet, from a whole one by the type alone. The data reaches the disk first.
KXRESULT ShowCopy(partition_info_tag* copy, u8 type, u8 kind) {
    if (KXRESULT r = kxFlushAllDisks()) return r;
    if (KXRESULT r = kxChangePartType(copy, type, kind)) return r;
    return phyFlush(copy->disk);
}

void DeleteCopy(partition_info_tag* copy) {
    disk_info_tag* di = copy->disk;
    if (KXRESULT r = kxDeletePartition(copy)) TraceFailure("kxDeletePartition", r);
    RebuildFree(di);
}

}  // namespace

KXRESULT kxCopyPartition(partition_info_tag* source, partition_info_tag* freeSpace, u32 offset, u32 flags,
                         char letter) {
    dprintf("\nkxCopyPartition ...");
    auto done = [](KXRESULT r) {
        enops::TraceExit("kxCopyPartition", r);
        return r;
    };
    if (!source || !source->disk || !freeSpace || !freeSpace->disk || !kxIsFree(freeSpace))
        return done(KX_ERR_BAD_ARGUMENT);
    if (KXRESULT r = CopyExtendedAllowed(source, freeSpace)) return done(r);
    SOURCE_HOLD hold;
    if (KXRESULT r = hold.Take(source)) return done(r);
    COPY_PLACE place{};
    if (KXRESULT r = PlaceCopy(source, freeSpace, offset, &place)) return done(r);

    disk_info_tag* di = freeSpace->disk;
    // The table editor rebuilds the free records: this one goes with it.
    freeSpace = nullptr;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    const u8 slot = di != source->disk ? source->tableIndex : 0;
    enops::NEW_PARTITION_RECORD record;
    if (KXRESULT r = record.Begin(di, place.start, place.size)) return done(r);
    const bool marked = !record.Written() && source->fsKind != FS_EXTENDED;
    if (KXRESULT r = kxCreatePartition(di, marked ? PT_TYPE_RECOVERABLE : place.type, place.start, place.size, slot))
        return done(r);
    KXRESULT r = scope.Update(5, 0) ? KX_ERR_CANCELLED : KX_OK;
    partition_info_tag* copy =
        kxFindPart(di->firstPi, place.start, place.start + place.size - 1, FIND_PRIMARY | FIND_LOGICAL);
    if (source->fsKind == FS_EXTENDED) {
        // An empty extended partition of the same size is the whole copy.
        scope.Done();
        return done(KX_OK);
    }
    if (!copy) {
        dprintf("kxCopyPartition: Unable to find partition starting at %u\n", place.start);
        return done(KX_ERR_COPY_NOT_CREATED);
    }

    u32 target = 0;
    if (r == KX_OK) r = CopyData(copy, source, flags, &target, scope);
    if (r == KX_OK && source->fsKind != FS_BOOTMGR) r = TakeOverVolume(copy, source);
    if (r == KX_OK && marked) r = ShowCopy(copy, place.type, source->fsKind);
    // The copy is whole: from here a cut leaves it in place, and the next
    // start renumbers the boot files.
    if (r == KX_OK) r = record.Made(copy);
    if (r == KX_OK) r = SizeAndCheck(copy, target, flags, scope);
    kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_COPY, source);
    if (r == KX_OK) {
        ActivateIfFirst(copy, source);
        r = ntNotifyCreate(copy, copy->fsKind, letter);
    }
    if (r) {
        record.Drop();
        DeleteCopy(copy);
        return done(r);
    }
    // Only once the copy is there to stay do the boot files count it; it
    // stays whatever they say.
    if (flags & COPY_SKIP_BOOT_FILES) {
        if (KXRESULT n = record.End()) TraceFailure("the recovery record", n);
    } else if (KXRESULT n = record.Renumber(copy)) {
        TraceFailure("UpdateDLAndDNs", n);
    }
    scope.Update(100, 0);
    scope.Done();
    return done(KX_OK);
}
