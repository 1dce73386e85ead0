// FORMAT with its drive-letter steps, and CONVERT.
#include "batch_internal.h"
#include "core/kxdebug.h"
#include "core/progress.h"
#include "engine/batch_location.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"

// Begin finds the live partition for the recorded one and must succeed before anything is touched.
// The drive letter is settled before the format, and BatchFinish closes the operation only after
// enFormat succeeded.
KXRESULT KXBatchFormat::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    // The status shows the label and file system the partition is about to get, not the old ones.
    status.target.label = newLabel;
    status.target.fsKind = fsKind;
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("Format::ExecuteOp", BATCH_ALL_CLASSES, &status, changed, &live)) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_FORMATTING_PARTITION);

    // The letter the partition is to have after formatting.
    bool assigned = false;
    // '*' means no letter. With a letter on both sides, or on neither, this step does nothing.
    if (live->driveLetter != '*' && driveLetter == '*') {
        if (KXRESULT r = BatchRemoveLetter(live)) return r;
    } else if (live->driveLetter == '*' && driveLetter != '*') {
        if (KXRESULT r = ntAssignDriveLetter(live, driveLetter)) return r;
        live->driveLetter = driveLetter;
        live->flags |= PI_LETTER_KNOWN;
        assigned = true;
    }

    if (KXRESULT r = enFormat(live, fsKind, newLabel.text, BadSectorFlag())) {
        // Only a letter this operation gave is taken back; one the partition
        // had before stays with it.
        if (assigned) {
            ntDeleteSymbolicLink(driveLetter);
            live->driveLetter = '*';
            live->flags &= ~PI_LETTER_KNOWN;
        }
        return r;
    }
    return BatchFinish(scope, changed, true);
}

// The recorded and the target file system choose the converter. FAT to HPFS works on the live
// partition, FAT to NTFS on a drive name; other pairs are refused before a change.
KXRESULT KXBatchConvertTo::ExecuteOp(u16 index, u16 count, int* changed) {
    current_op_tag status = StatusRecord(index, count, type);
    status.target.fsKind = targetKind;
    partition_info_tag* live = nullptr;
    if (KXRESULT r = Begin("ConvertTo::ExecuteOp", BATCH_NOT_EXTENDED, &status, changed, &live)) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(UIS_CONVERTING_PARTITION);

    if (id.fsKind == FS_FAT && targetKind == FS_HPFS) {
        convert_info_tag info{FS_HPFS, 0};
        if (KXRESULT r = enConvert(live, &info)) return r;
    } else if (id.fsKind == FS_FAT && targetKind == FS_NTFS) {
        // The converter is addressed by drive name such as "C:", which cannot be built without a
        // letter.
        if (live->driveLetter == '*') return KX_ERR_CONVERT_NO_LETTER;
        const char drive[3] = {live->driveLetter, ':', '\0'};
        // The converter's own result: a volume it did not convert is no success.
        if (KXRESULT r = kxConvertFatToNtfs(drive)) return r;
    } else {
        dprintf("\nConvertTo::ExecuteOp: no conversion from FSType %u to FSType %u",
                static_cast<unsigned>(id.fsKind), static_cast<unsigned>(targetKind));
        return KX_ERR_NOT_SUPPORTED;
    }
    return BatchFinish(scope, changed, true);
}
