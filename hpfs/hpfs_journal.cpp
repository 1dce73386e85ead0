#include "hpfs_journal.h"

#include <algorithm>

#include "core/kxdisk.h"
#include "core/recjournal.h"
#include "core/recrecord.h"
#include "core/recswitch.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_resize.h"

namespace {

HPFS_JOURNAL* gJournal = nullptr;

// Where the journal may lie: free before and after the change, written by
// it neither in place nor straight to the disk.
std::vector<RECREC_EXTENT> Room(const std::vector<bool>& freeAtStart, const SECTOR_CAPTURE& cap, u32 limit) {
    std::vector<RECREC_EXTENT> candidates;
    for (u32 s = HPFS_SYSTEM_SECTORS; s < limit && s < freeAtStart.size(); ++s)
        if (freeAtStart[s]) kxAddRoomRun(&candidates, s, 1);
    return kxJournalRoom(candidates, cap);
}

}  // namespace

HPFS_JOURNAL* HpfsJournal() { return gJournal; }

void HPFS_JOURNAL::Begin(partition_info_tag* pi, std::vector<bool> freeAtStart) {
    pi_ = pi;
    free_ = std::move(freeAtStart);
    cap_ = SECTOR_CAPTURE{};
    cap_.direct = [this](u32 s) { return s >= free_.size() || free_[s]; };
    kxPartCapture(pi, &cap_);
    gJournal = this;
}

void HPFS_JOURNAL::Abandon() {
    if (!pi_) return;
    kxPartCapture(pi_, nullptr);
    if (gJournal == this) gJournal = nullptr;
    pi_ = nullptr;
    cap_ = SECTOR_CAPTURE{};
}

KXRESULT HPFS_JOURNAL::Commit(u32 size, u8 type, u8 kind) {
    partition_info_tag* pi = pi_;
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    kxPartCapture(pi, nullptr);
    gJournal = nullptr;
    pi_ = nullptr;
    const std::vector<RECREC_EXTENT> room =
        Room(free_, cap_, std::min<u32>(static_cast<u32>(free_.size()), size & ~3u));
    const SECTOR_CAPTURE kept = std::move(cap_);
    cap_ = SECTOR_CAPTURE{};
    u32 h = 0;
    if (KXRESULT r = kxLogOpen(pi, &h)) return r;
    // A write in place that fails puts the old sectors and entry back.
    const KXSWITCH_END end{type, kind, HPFS_KIND_RECOVERABLE, true};
    KXRESULT r = kxSwitchThroughJournal(pi, RECREC_FAT_LAYOUT, h, kept.sectors, room, size, "HPFS", &end);
    kxLogClose(h);
    return r;
}
