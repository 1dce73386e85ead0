#include "ntfs_resize_switch.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"
#include "core/recrecord.h"

namespace {

void AddSector(std::vector<RECREC_EXTENT>* runs, u32 s) {
    if (!runs->empty() && runs->back().first + runs->back().count == s) ++runs->back().count;
    else runs->push_back({s, 1});
}

}  // namespace

void NTFS_RESIZE_SWITCH::Begin(partition_info_tag* pi, std::vector<bool> freeClusters, u32 sectorsPerCluster) {
    pi_ = pi;
    free_ = std::move(freeClusters);
    spc_ = sectorsPerCluster ? sectorsPerCluster : 1;
    oldSectors_ = pi->sectorCount;
    cap_ = SECTOR_CAPTURE{};
    cap_.direct = [this](u32 s) {
        if (s >= oldSectors_) return true;
        const u32 c = s / spc_;
        return c < free_.size() && free_[c];
    };
    kxPartCapture(pi, &cap_);
}

void NTFS_RESIZE_SWITCH::Abandon() {
    if (!pi_) return;
    kxPartCapture(pi_, nullptr);
    pi_ = nullptr;
    cap_ = SECTOR_CAPTURE{};
}

KXRESULT NTFS_RESIZE_SWITCH::Commit(u32 sectors) {
    partition_info_tag* pi = pi_;
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    kxPartCapture(pi, nullptr);
    pi_ = nullptr;
    const SECTOR_CAPTURE kept = std::move(cap_);
    cap_ = SECTOR_CAPTURE{};
    disk_info_tag* di = pi->disk;

    // The journal's room: free in the old volume and in the new one, and
    // written by the resize neither in memory nor straight to the disk.
    const u32 limit = std::min<u32>(static_cast<u32>(free_.size()), sectors / spc_);
    std::vector<bool> ok(limit, false);
    for (u32 c = 0; c < limit; ++c) ok[c] = free_[c];
    auto taken = [&](u32 s) {
        if (s / spc_ < limit) ok[s / spc_] = false;
    };
    for (const auto& [s, bytes] : kept.sectors) taken(s);
    for (const auto& [first, count] : kept.directRuns)
        for (u32 s = first; s - first < count; ++s) taken(s);
    std::vector<RECREC_EXTENT> room;
    for (u32 c = 0; c < limit; ++c)
        if (ok[c])
            for (u32 s = c * spc_; s < (c + 1) * spc_; ++s) AddSector(&room, s);

    // What went straight to the disk is there before anything names it.
    if (KXRESULT r = phyFlush(di)) return r;
    const u8 type = pi->type, kind = pi->fsKind;
    u32 at = 0;
    const KXRESULT journalled = kxJournalAndRecord(pi, RECREC_FAT_LAYOUT, kept.sectors, room, sectors, type, kind, &at);
    if (journalled != KX_OK && journalled != 1) return journalled;
    const bool record = journalled == KX_OK;
    if (!record) dprintf("NTFS Resize: no room for the journal or its record; the switch is not protected\n");
    if (record) {
        // From here the record says how to finish.
        if (KXRESULT r = kxChangePartType(pi, PT_TYPE_RECOVERABLE, kind)) return r;
        if (KXRESULT r = phyFlush(di)) return r;
    }
    // The entry grows before the sectors past its old end are written, and
    // shrinks after the volume no longer needs its tail.
    const bool grow = sectors > pi->sectorCount;
    if (grow)
        if (KXRESULT r = kxResizePartition(pi, sectors)) return r;
    u32 h = 0;
    if (KXRESULT r = kxLogOpen(pi, &h)) return r;
    KXRESULT r = kxJournalWriteInPlace(h, kept.sectors);
    if (r == KX_OK) r = kxLogFlush(h);
    kxLogClose(h);
    if (r != KX_OK) return r;
    if (!grow && sectors != pi->sectorCount)
        if (KXRESULT e = kxResizePartition(pi, sectors)) return e;
    if (record)
        if (KXRESULT e = kxChangePartType(pi, type, kind)) return e;
    if (KXRESULT e = phyFlush(di)) return e;
    return record ? kxClearRecord(di, at) : KX_OK;
}
