#include "ntfs/ntfs_safe_write.h"

#include <algorithm>
#include <utility>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/recjournal.h"
#include "core/recswitch.h"
#include "ntfs/ntfs_syslog.h"

bool NTFS_SAFE_WRITE::Begin(partition_info_tag* pi, const STATE_MAP& bitmap, u64 clusters, u32 sectorsPerCluster) {
    if (!pi || !pi->disk || kxPartCaptured(pi)) return false;
    spc_ = sectorsPerCluster ? sectorsPerCluster : 1;
    // Clusters past what a partition-relative sector can name are never room.
    const u64 limit = std::min<u64>(clusters, (u64{pi->sectorCount}) / spc_);
    free_.assign(static_cast<std::size_t>(limit), false);
    for (u32 c = 0; c < limit; ++c) free_[c] = bitmap.IsClear(c) != 0;
    pi_ = pi;
    cap_ = SECTOR_CAPTURE{};
    const std::vector<bool> atStart = free_;
    cap_.direct = [this, atStart](u32 s) {
        const u32 c = s / spc_;
        return c < atStart.size() && atStart[c];
    };
    kxPartCapture(pi, &cap_);
    return true;
}

void NTFS_SAFE_WRITE::NoteBitmapAfter(const STATE_MAP& bitmap) {
    for (u32 c = 0; c < free_.size(); ++c)
        if (free_[c] && !bitmap.IsClear(c)) free_[c] = false;
}

void NTFS_SAFE_WRITE::Abandon() {
    if (!pi_) return;
    kxPartCapture(pi_, nullptr);
    pi_ = nullptr;
    cap_ = SECTOR_CAPTURE{};
}

KXRESULT NTFS_SAFE_WRITE::Commit(const char* who) {
    partition_info_tag* pi = pi_;
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    kxPartCapture(pi, nullptr);
    pi_ = nullptr;
    const SECTOR_CAPTURE kept = std::move(cap_);
    cap_ = SECTOR_CAPTURE{};
    // Only clusters nothing named were written: they reach the disk, and
    // nothing else changed.
    if (kept.sectors.empty()) return kept.directRuns.empty() ? KX_OK : phyFlush(pi->disk);

    std::vector<RECREC_EXTENT> candidates;
    for (u32 c = 0; c < free_.size(); ++c)
        if (free_[c]) kxAddRoomRun(&candidates, c * spc_, spc_);
    const std::vector<RECREC_EXTENT> room = kxJournalRoom(candidates, kept);

    u32 h = 0;
    if (KXRESULT r = kxLogOpen(pi, &h)) return r;
    KXSWITCH_END end;
    end.type = pi->type;
    end.kind = end.markedKind = pi->fsKind;
    end.refuseUnprotected = true;
    KXRESULT r = kxSwitchThroughJournal(pi, RECREC_FAT_LAYOUT, h, kept.sectors, room, pi->sectorCount, who, &end);
    kxLogClose(h);
    // No free clusters for the journal or no first-track sector for its
    // record: the system's log in $LogFile names the sectors instead. A
    // change too large for that as well is refused whole rather than
    // written unprotected.
    if (r == KX_SWITCH_NO_ROOM) {
        r = ntfsWriteThroughLog(pi, kept.sectors);
        if (r == 1) {
            dprintf("\n%s: no room for a journal of %lu sectors, nor in $LogFile; nothing written", who,
                    static_cast<unsigned long>(kept.sectors.size()));
            return KX_ERR_FILE_WRITE;
        }
    }
    if (r != KX_OK) dprintf("\n%s: the switch through the journal failed (kxRet == %lu)", who, static_cast<unsigned long>(r));
    return r;
}
