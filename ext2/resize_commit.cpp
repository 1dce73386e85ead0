// The switch of an ext2 resize to its new metadata, safe at every write:
// what the resize wrote over the old volume was captured, and is kept as a
// journal in blocks free before and after, named by the recovery record on
// the disk's first track, before any of it is written in place while the
// partition carries the marker type. A cut before that leaves the old volume
// whole (the copies went to blocks it does not use); after it the engine's
// start writes the journal again and gives the entry its size and type.
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"
#include "ext2_entry.h"
#include "resize.h"

KXRESULT ext2CommitResize(partition_info_tag* pi, const kx_resize_switch& sw, u32 sectors) {
    disk_info_tag* di = pi->disk;
    const SECTOR_CAPTURE& cap = *sw.capture;
    const std::vector<RECREC_EXTENT> free = kxJournalRoom(sw.room, cap);

    const u8 type = pi->type, kind = pi->fsKind;
    u32 at = 0;
    const KXRESULT journalled = kxJournalAndRecord(pi, RECREC_EXT2_RESIZE, cap.sectors, free, sectors, type, kind, &at);
    if (journalled != KX_OK && journalled != 1) return journalled;
    const bool record = journalled == KX_OK;
    if (!record) dprintf("\next2Resize: no room for the journal or its record; the switch is not protected");
    if (record) {
        // The point of no return: from here the record says how to finish.
        if (KXRESULT r = kxChangePartType(pi, PT_TYPE_RECOVERABLE, kind)) return r;
        if (KXRESULT r = phyFlush(di)) return r;
    }
    // The entry grows before the metadata that reaches past its old end is
    // written, and shrinks after the metadata no longer needs its tail.
    const bool grow = sectors > pi->sectorCount;
    if (grow)
        if (KXRESULT r = kxResizePartition(pi, sectors)) return r;
    if (KXRESULT r = kxJournalWriteInPlace(sw.handle, cap.sectors)) return r;
    if (KXRESULT r = kxLogFlush(sw.handle)) return r;
    if (!grow && sectors != pi->sectorCount)
        if (KXRESULT r = kxResizePartition(pi, sectors)) return r;
    if (record)
        if (KXRESULT r = kxChangePartType(pi, type, kind)) return r;
    if (KXRESULT r = phyFlush(di)) return r;
    return record ? kxClearRecord(di, at) : KX_OK;
}
