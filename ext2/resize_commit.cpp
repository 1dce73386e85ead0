// The switch of an ext2 resize to its new metadata, safe at every write:
// what the resize wrote over the old volume was captured, and is kept as a
// journal in blocks free before and after, named by the recovery record on
// the disk's first track, before any of it is written in place while the
// partition carries the marker type. A cut before that leaves the old volume
// whole (the copies went to blocks it does not use); after it the engine's
// start writes the journal again and gives the entry its size and type.
#include "core/recjournal.h"
#include "core/recswitch.h"
#include "ext2_entry.h"
#include "resize.h"

KXRESULT ext2CommitResize(partition_info_tag* pi, const kx_resize_switch& sw, u32 sectors) {
    const SECTOR_CAPTURE& cap = *sw.capture;
    const std::vector<RECREC_EXTENT> free = kxJournalRoom(sw.room, cap);

    return kxSwitchThroughJournal(pi, RECREC_EXT2_RESIZE, sw.handle, cap.sectors, free, sectors, "ext2Resize");
}
