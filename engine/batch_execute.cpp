// What the operations share when they run: the status record, finding the
// live partition the identity names, and the flags from the preferences
// (at boot those the batch file carries).
// Then the operations whose engine work is a single call.
#include "batch_internal.h"
#include "core/kxdebug.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "core/uibridge.h"
#include "engine/enapi.h"
#include "engine/letterfix.h"
#include "engine/ntlayer.h"

// Runs queued operations against the live disks. An operation builds a status record from its
// recorded identity and announces it, looks up the live partition and compares it with the
// identity, and only then lets the engine work under a progress scope. Begin does the announcing
// and the lookup for the operations on an existing partition; create searches for free space
// instead, and the Corvex record deals in drive letters alone. Preferences come from the interface
// if it has them, otherwise from the global record, and are turned into engine flags here.
PREFERENCES* BatchPreferences() { return ui && ui->preferences ? ui->preferences : gPrefs; }

namespace {

const PREFERENCES* Prefs() { return BatchPreferences(); }

// Without preferences no test is asked for. Cut down to a byte, disk 256 would become 0 and take
// the first disk's setting; here it becomes 255.
u32 BadSectorFlagOf(u16 disk) {
    const PREFERENCES* p = Prefs();
    if (!p) return 0;
    // Disks past the mask are all alike to the preferences; a number that
    // does not fit their byte must not stand for a low disk.
    u8 d = disk > 0xFF ? 0xFF : static_cast<u8>(disk);
    return p->GetCheckForBadSects(d) ? BATCH_FLAG_TEST_BAD_SECTORS : 0;
}

}  // namespace

// Ends an operation whose engine call succeeded. The flag is raised before Done gives the result,
// so a cancel request can come back as an error with changed at 1. A false last argument leaves
// the flag as it is; it does not clear it.
KXRESULT BatchFinish(PROGRESS& scope, int* changed, bool changes) {
    if (changed && changes) *changed = 1;
    return static_cast<KXRESULT>(scope.Done());
}

current_op_tag KXBatchOperation::StatusRecord(u16 index, u16 count, u16 statusType) const {
    // Starts as zeros, so target fields that an operation does not fill in go out as 0.
    current_op_tag r{};
    r.opIndex = index;
    r.opCount = count;
    r.opType = statusType;
    r.source.driveLetter = id.driveLetter;
    r.source.label = id.label;
    r.source.fsKind = id.fsKind;
    r.source.partClass = id.partClass;
    // The end sector is exclusive: a partition from 63 to 32130 has 32067 sectors.
    r.source.sectorCount = id.endSector - id.startSector;
    r.source.extra = SECTOR_SIZE;
    // Counted from one here, so disk 0 is reported as 1.
    r.source.diskPlusOne = static_cast<u16>(id.diskNumber + 1);
    return r;
}

// Without an interface the operation simply runs unannounced.
void KXBatchOperation::SendStatus(current_op_tag* record) {
    if (ui) ui->Operation(record);
}

// The order of the checks decides the error: first the disk, then the class, then whether a
// partition is there, and last whether it is the recorded one. A recorded start of 64 for the
// partition at 63 passes the search and fails in the comparison, as a mismatch. The output is set
// on success and is null otherwise.
KXRESULT KXBatchOperation::FindLive(const char* shortName, u32 allowedClasses, partition_info_tag** live) const {
    *live = nullptr;
    disk_info_tag* di = GetDi(id.diskNumber);
    if (!di) {
        dprintf("\n%s: Unable to find the correct drive for operation (DriveId = %u)", shortName,
                static_cast<unsigned>(id.diskNumber));
        return KX_ERR_BATCH_NO_DISK;
    }
    u32 kind = 0;
    switch (id.partClass) {
        case BATCH_CLASS_PRIMARY: kind = FIND_PRIMARY; break;
        case BATCH_CLASS_EXTENDED: kind = FIND_EXTENDED; break;
        case BATCH_CLASS_LOGICAL: kind = FIND_LOGICAL; break;
        default: return KX_ERR_BATCH_WRONG_CLASS;
    }
    // Classes are bits, so an operation can shut out extended partitions through its mask.
    if (!(id.partClass & allowedClasses)) return KX_ERR_BATCH_WRONG_CLASS;
    // The search takes the last sector itself, hence the minus one: 48195 with 16065 sectors ends
    // at 64260, and 64259 is passed.
    partition_info_tag* pi = kxFindPart(di->firstPi, id.startSector, id.endSector - 1, kind);
    if (!pi) return KX_ERR_BATCH_NO_PARTITION;
    if (CheckUniqueIDParams(pi)) return KX_ERR_BATCH_MISMATCH;
    *live = pi;
    return KX_OK;
}

// Clears the flag before anything can fail, so an error does not leave the value of an earlier
// operation behind. The status goes out ahead of the lookup, which means that an operation refused
// by the checks has still been announced.
KXRESULT KXBatchOperation::Begin(const char* shortName, u32 allowedClasses, current_op_tag* status, int* changed,
                                 partition_info_tag** live) const {
    if (changed) *changed = 0;
    SendStatus(status);
    return FindLive(shortName, allowedClasses, live);
}

u32 KXBatchOperation::BadSectorFlag() const { return BadSectorFlagOf(id.diskNumber); }

// The preference says to ignore the attributes and the flag says to check them, so the value is
// turned round. Without preferences no check is asked for.
u32 KXBatchOperation::EaFlag() const {
    const PREFERENCES* p = Prefs();
    return p && !p->GetIgnoreOS2EAs() ? BATCH_FLAG_CHECK_EAS : 0;
}

KXRESULT KXBatchDelete::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("Delete::ExecuteOp", BATCH_ALL_CLASSES, &status, changed, &live)) return r;
    // Opened after the checks, so an operation they refuse starts no progress display.
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_DELETING_PARTITION);
    if (KXRESULT r = enDelete(live)) return r;
    return BatchFinish(scope, changed, true);
}

KXRESULT KXBatchSetVolLabel::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    status.target.label = newLabel;
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("SetVolLabel::ExecuteOp", BATCH_NOT_EXTENDED, &status, changed, &live)) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_SETTING_LABEL);
    if (KXRESULT r = enLabel(live, newLabel.text)) return r;
    // A label lies inside the volume and the partition table stays as it was, so no change is
    // reported.
    return BatchFinish(scope, changed, false);
}

KXRESULT KXBatchBadSectorRetest::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("BadSectorRetest::ExecuteOp", BATCH_NOT_EXTENDED, &status, changed, &live)) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_RETESTING_BAD_SECTORS);
    if (KXRESULT r = enRetestBadSectors(live)) return r;
    return BatchFinish(scope, changed, false);
}

KXRESULT KXBatchSetActive::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("SetActive::ExecuteOp", BATCH_ALL_CLASSES, &status, changed, &live)) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_SETTING_ACTIVE);
    if (KXRESULT r = enSetActive(live)) return r;
    return BatchFinish(scope, changed, true);
}

KXRESULT KXBatchChangeDriveLetter::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    // The source keeps the recorded letter, and the target shows the one to come.
    status.target.driveLetter = driveLetter;
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("CDL::ExecuteOp", BATCH_NOT_EXTENDED, &status, changed, &live)) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_CHANGING_DRIVE_LETTER);
    if (KXRESULT r = osAssignDriveLetter(live, driveLetter)) return r;
    return BatchFinish(scope, changed, true);
}

KXRESULT KXBatchHide::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("Hide::ExecuteOp", BATCH_ALL_CLASSES, &status, changed, &live)) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_HIDING_PARTITION);
    // A partition that is hidden already counts as done.
    if (!IsPartKnownHidden(live->type))
        if (KXRESULT r = enHide(live, 0)) return r;
    // Reached as well when there was nothing to hide: the flag is raised all the same, and a
    // waiting cancel request still becomes the result.
    return BatchFinish(scope, changed, true);
}

KXRESULT KXBatchUnHide::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    // Replaces the recorded letter that StatusRecord put there.
    status.source.driveLetter = driveLetter;
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("Unhide::ExecuteOp", BATCH_ALL_CLASSES, &status, changed, &live)) return r;
    // Unhiding shows the text of hiding.
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_HIDING_PARTITION);
    // A visible partition counts as done.
    if (IsPartKnownHidden(live->type)) {
        // enHide takes no letter, so the live record has to hold the new one before the call. A
        // partition that is already visible keeps the letter it has.
        live->driveLetter = driveLetter;
        if (KXRESULT r = enHide(live, 0)) return r;
    }
    return BatchFinish(scope, changed, true);
}

KXRESULT KXBatchCopy::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    status.target.diskPlusOne = static_cast<u16>(dstDisk + 1);
    // Kept in a local because TakeBackHalfCopy clears the member when it succeeds.
    const bool over = again;
    // Has to come before the search for free space, since the half copy's entry still occupies the
    // destination range.
    if (over)
        if (KXRESULT r = TakeBackHalfCopy()) return r;
    partition_info_tag* live = nullptr;
    KXRESULT begun = Begin("Copy::ExecuteOp1", BATCH_ALL_CLASSES, &status, changed, &live);
    // Begin has just set the flag to 0, but taking back the entry already changed the table. It is
    // raised again before the result of Begin is looked at, so the change is reported even if the
    // source is not found.
    if (over && changed) *changed = 1;
    if (begun) return begun;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_COPYING_PARTITION);
    disk_info_tag* dst = GetDi(dstDisk);
    if (!dst) {
        dprintf("\nCopy::ExecuteOp2: Unable to find the correct drive for operation (DriveId = %u)",
                static_cast<unsigned>(dstDisk));
        return KX_ERR_BATCH_NO_DISK;
    }
    partition_info_tag* freeRegion = kxFindPart(dst->firstPi, dstStart, dstEnd - 1, FIND_FREE);
    if (!freeRegion) return KX_ERR_BATCH_NO_DESTINATION;
    // The bad sector setting is that of the destination disk; the member BadSectorFlag would give
    // the one for the source.
    if (KXRESULT r = enCopyPartition(live, freeRegion, 0, BadSectorFlagOf(dstDisk), driveLetter)) return r;
    return BatchFinish(scope, changed, true);
}

// Looser than an exact match, because operations earlier in the list can change the free region.
// Take a region recorded as 32130 to 48195 and a new partition from 32130 to 40130: a live region
// from 63 to 64260 passes, and so does one of 8000 sectors at 32130, while 7999 sectors are too
// few. Type byte and file system kind still have to be equal.
KXRESULT KXBatchCreate::CheckUniqueIDParams(const partition_info_tag* pi) const {
    // Held in 64 bits so that start plus count cannot wrap round.
    u64 s = pi->startSector;
    u64 liveEnd = s + pi->sectorCount;
    // Three ways to be in the right place: the same start, a range that holds the recorded region,
    // or free space that holds the new partition.
    bool position = s == id.startSector || (id.startSector >= s && liveEnd >= id.endSector) ||
                    (pi->fsKind == FS_FREE && newStart >= s && liveEnd >= newEnd);
    bool size = pi->sectorCount == id.endSector - id.startSector || pi->sectorCount >= newEnd - newStart;
    if (!position || !size || pi->type != id.partType || pi->fsKind != id.fsKind) return 2;
    return KX_OK;
}

KXRESULT KXBatchCreate::ExecuteOp(u16 index, u16 count, int* changed) {
    // The clearing and announcing are done here and not through Begin, whose lookup expects an
    // existing partition.
    if (changed) *changed = 0;
    // The banner describes the partition to be made.
    current_op_tag status = StatusRecord(index, count, type);
    status.source.driveLetter = driveLetter;
    status.source.label = newLabel;
    status.source.fsKind = fsKind;
    status.source.partClass = newClass;
    status.source.sectorCount = newEnd - newStart;
    SendStatus(&status);
    disk_info_tag* di = GetDi(id.diskNumber);
    if (!di) {
        dprintf("\nCreate::ExecuteOp: Unable to find the correct drive for operation (DriveId = %u)",
                static_cast<unsigned>(id.diskNumber));
        return KX_ERR_BATCH_NO_DISK;
    }
    // Any class: the new partition goes into free space over its range.
    partition_info_tag* freeRegion = kxFindPart(di->firstPi, newStart, newEnd - 1, FIND_FREE);
    if (!freeRegion) return KX_ERR_BATCH_NO_PARTITION;
    if (CheckUniqueIDParams(freeRegion)) return KX_ERR_BATCH_MISMATCH;
    u32 flags = BadSectorFlag() | EaFlag();
    // The length goes before the start in this call.
    if (KXRESULT r = enCreate(freeRegion, fsKind, newLabel.text, newEnd - newStart, newStart, flags, driveLetter))
        return r;
    // No progress scope is open here, so the flag is set directly and not through BatchFinish.
    if (changed) *changed = 1;
    return KX_OK;
}

// At boot time this returns before announcing anything. Success leaves the changed flag at 0,
// since drive letter references are corrected and no partition is touched.
KXRESULT KXBatchCorvex::ExecuteOp(u16 index, u16 count, int* changed) {
    if (changed) *changed = 0;
    if (enEngineHost().bootTime) return KX_OK;
    current_op_tag status{};
    status.opIndex = index;
    status.opCount = count;
    status.opType = BATCH_CORVEX;
    status.source.driveLetter = oldLetter;
    status.target.driveLetter = newLetter;
    if (ui) ui->Operation(&status);
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    const KXRESULT r = enFixLetterReferences(oldLetter, newLetter);
    // Ends the progress display; its own answer is dropped, so a cancel request does not replace
    // the result of the correction.
    scope.Done();
    return r;
}
