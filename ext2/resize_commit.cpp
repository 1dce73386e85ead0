// The switch of an ext2 resize to its new metadata, safe at every write:
// what the resize wrote over the old volume was captured, and is kept as a
// journal in blocks free before and after, named by the recovery record on
// the disk's first track, before any of it is written in place while the
// partition carries the marker type. A cut before that leaves the old volume
// whole (the copies went to blocks it does not use); after it the engine's
// start writes the journal again and gives the entry its size and type.
#include "core/recswitch.h"
#include "ext2_entry.h"
#include "resize.h"

namespace {

void AddSector(std::vector<RECREC_EXTENT>* runs, u32 s) {
    if (!runs->empty() && runs->back().first + runs->back().count == s) ++runs->back().count;
    else runs->push_back({s, 1});
}

}  // namespace

KXRESULT ext2CommitResize(partition_info_tag* pi, const kx_resize_switch& sw, u32 sectors) {
    const SECTOR_CAPTURE& cap = *sw.capture;
    std::vector<RECREC_EXTENT> free;
    for (const RECREC_EXTENT& x : sw.room)
        for (u32 s = x.first; s < x.first + x.count; ++s)
            if (!cap.sectors.count(s)) AddSector(&free, s);

    return kxSwitchThroughJournal(pi, RECREC_EXT2_RESIZE, sw.handle, cap.sectors, free, sectors, "ext2Resize");
}
