// The recovery record of a partition being deleted: written before its
// entry goes and kept until the boot files that named it follow (the boot
// manager's menu, boot.ini's and Linux's partition numbers). A cut between
// the table's change and those rewrites would leave the menu naming the
// deleted start and the numbers off by one; the next start finishes them
// under the record's note, which passes over what had been written.
#include "core/kxdebug.h"
#include "core/recrecord.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"
#include "engine/fixupnote.h"
#include "engine/ntlayer.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

KXRESULT Follow(partition_info_tag* clone, bool listed) {
    if (listed)
        if (KXRESULT n = UpdateAbsoluteAddresses(NOTIFY_DELETED, clone, clone->startSector, 0))
            dprintf("\nenDelete: UpdateAbsoluteAddresses %lu", ul(n));
    KXRESULT r = KX_OK;
    if (!kxIsLogical(clone) && (clone->disk->flags & DI_SYSTEM_DISK)) r = FirstMbrChanged();
    if (KXRESULT n = UpdateDLAndDNs(NOTIFY_DELETED, clone)) dprintf("\nenDelete: UpdateDLAndDNs %lu", ul(n));
    return r;
}

}  // namespace

KXRESULT enops::DELETE_RECORD::Begin(partition_info_tag* pi, bool listed) {
    di_ = pi->disk;
    if (kxRecordSector(di_, pi, &sector_) != KX_OK) {
        dprintf("\nThe deleted partition has no room for its recovery record; a cut may leave its boot files as they are.");
        return KX_OK;
    }
    rec_ = fixnote::RecordOf(RECREC_DELETE, pi);
    rec_.deleteFlags = (kxIsLogical(pi) ? RECREC_DELETED_LOGICAL : 0) | (listed ? RECREC_DELETED_LISTED : 0);
    if (KXRESULT r = kxFlushAllDisks()) return r;
    if (KXRESULT r = kxWriteRecord(di_, sector_, &rec_)) return r;
    written_ = true;
    return KX_OK;
}

KXRESULT enops::DELETE_RECORD::FixUps(partition_info_tag* clone, bool listed) {
    if (!written_) return Follow(clone, listed);
    // The entry's going reaches the disk before anything follows it.
    KXRESULT flushed = kxFlushAllDisks();
    fixnote::Begin(di_, sector_, rec_);
    KXRESULT r = Follow(clone, listed);
    fixnote::End();
    written_ = false;
    if (flushed != KX_OK) return flushed;
    if (KXRESULT f = kxFlushAllDisks()) return f;
    if (KeepRecord(di_, sector_)) return r;
    KXRESULT cleared = kxClearRecord(di_, sector_);
    return r ? r : cleared;
}

KXRESULT enops::FinishDelete(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec, bool* followed) {
    *followed = false;
    for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
        if (pi->startSector == rec.start && !kxIsFree(pi) && !kxIsLink(pi) && pi->fsKind != FS_EXTENDED) {
            // The cut came before the entry went: the run deletes it again.
            dprintf("\nenRecoverInterrupted: the partition at sector %lu was not deleted", ul(rec.start));
            return kxClearRecord(di, sector);
        }
    partition_info_tag clone{};
    clone.disk = di;
    clone.flags = PI_CLONE | ((rec.deleteFlags & RECREC_DELETED_LOGICAL) ? PI_LOGICAL : 0);
    clone.startSector = rec.start;
    clone.sectorCount = rec.count;
    clone.tableSector = rec.tableSector;
    clone.tableIndex = static_cast<u8>(rec.tableIndex);
    clone.type = rec.finalType;
    clone.fsKind = rec.finalKind;
    clone.driveLetter = '*';
    *followed = true;
    fixnote::Begin(di, sector, rec);
    KXRESULT r = Follow(&clone, (rec.deleteFlags & RECREC_DELETED_LISTED) != 0);
    fixnote::End();
    if (KXRESULT f = kxFlushAllDisks(); r == KX_OK) r = f;
    dprintf("\nenRecoverInterrupted: the boot files of the partition deleted at sector %lu followed (kxRet == %lu)",
            ul(rec.start), ul(r));
    return kxClearRecord(di, sector);
}
