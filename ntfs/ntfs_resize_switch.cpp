/*
 * Sorts each write of a running resize into kept in memory or sent straight to disk, then hands
 * the kept ones to a journal. Begin attaches the capture. Commit detaches it, finds journal room
 * in clusters the resize never touched, and starts the switch.
 */
#include "ntfs_resize_switch.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/recswitch.h"

namespace {

// Merges only with the last run, so sectors must come in ascending order: 8 to 23 give one run {8,
// 16}.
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
        // A cluster past the bitmap counts as used, so its writes are kept.
        const u32 c = s / spc_;
        return c < free_.size() && free_[c];
    };
    // The capture is registered by address, so this object must outlive it.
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

    u32 h = 0;
    if (KXRESULT r = kxLogOpen(pi, &h)) return r;
    const KXRESULT r = kxSwitchThroughJournal(pi, RECREC_FAT_LAYOUT, h, kept.sectors, room, sectors, "NTFS Resize");
    kxLogClose(h);
    return r;
}
