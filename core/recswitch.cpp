#include "core/recswitch.h"

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"

KXRESULT kxSwitchThroughJournal(partition_info_tag* pi, u32 kind, u32 handle,
                                const std::map<u32, std::vector<u8>>& sectors, const std::vector<RECREC_EXTENT>& room,
                                u32 finalCount, const char* who) {
    disk_info_tag* di = pi->disk;
    const u8 type = pi->type, fsKind = pi->fsKind;
    u32 at = 0;
    const KXRESULT journalled = kxJournalAndRecord(pi, kind, sectors, room, finalCount, type, fsKind, &at);
    if (journalled != KX_OK && journalled != 1) return journalled;
    const bool record = journalled == KX_OK;
    if (!record) dprintf("\n%s: no room for the journal or its record; the switch is not protected", who);
    if (record) {
        // The point of no return: from here the record says how to finish.
        if (KXRESULT r = kxChangePartType(pi, PT_TYPE_RECOVERABLE, fsKind)) return r;
        if (KXRESULT r = phyFlush(di)) return r;
    }
    // The entry grows before the metadata that reaches past its old end is
    // written, and shrinks after the metadata no longer needs its tail.
    const bool grow = finalCount > pi->sectorCount;
    if (grow)
        if (KXRESULT r = kxResizePartition(pi, finalCount)) return r;
    if (KXRESULT r = kxJournalWriteInPlace(handle, sectors)) return r;
    if (KXRESULT r = kxLogFlush(handle)) return r;
    if (!grow && finalCount != pi->sectorCount)
        if (KXRESULT r = kxResizePartition(pi, finalCount)) return r;
    if (record)
        if (KXRESULT r = kxChangePartType(pi, type, fsKind)) return r;
    if (KXRESULT r = phyFlush(di)) return r;
    return record ? kxClearRecord(di, at) : KX_OK;
}
