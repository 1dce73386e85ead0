/*
 * Sets the quarantine flag for a changed partition and has its absolute addresses updated for the
 * new start sector.
 */
#include "core/kxhandle.h"
#include "engine/enapi_fixups.h"
#include "engine/ntlayer.h"

KXRESULT NotifyPartitionSize(partition_info_tag* pi, const u8*, u32* quarantine, int) {
    if (pi->driveLetter != '*') *quarantine = (pi->flags & PI_LETTER_KNOWN) ? 0 : 1;
    return KX_OK;
}

KXRESULT NotifyPartitionInfo(u32 change, partition_info_tag* pi, u32* quarantine, u32 oldStart, u32 newStart) {
    u32 local = 0;
    // The flag starts at 1, so a boot sector that cannot be opened or read returns with the
    // quarantine still set.
    u32* q = quarantine ? quarantine : &local;
    *q = 1;
    u8 boot[SECTOR_SIZE] = {};
    // An unformatted partition has no boot sector to look at.
    if (newStart != 0 && pi->fsKind != FS_UNFORMATTED) {
        u32 h = 0;
        KXRESULT r = kxLogOpen(pi, &h);
        if (r != KX_OK) return r;
        r = kxLogRead(h, 0, boot, 1);
        kxLogClose(h);
        if (r != KX_OK) return r;
    }
    NotifyPartitionSize(pi, boot, q, oldStart != newStart);
    KXRESULT r = UpdateAbsoluteAddresses(static_cast<int>(change), pi, oldStart, newStart);
    // NotifyPartitionSize leaves a partition without a letter alone; its quarantine ends only
    // here, once the update succeeded.
    if (r == KX_OK && pi->driveLetter == '*') *q = 0;
    return r;
}
