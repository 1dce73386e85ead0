#include "hpfs_journal.h"

#include <algorithm>
#include <map>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"
#include "core/recrecord.h"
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


// The journal and its record, the hide, the sectors in place, the entry's
// final size and type. A write in place that fails puts the old sectors
// and the old entry back: the volume stays the one it was.
KXRESULT InPlace(partition_info_tag* pi, u32 h, const std::map<u32, std::vector<u8>>& sectors,
                 const std::vector<RECREC_EXTENT>& room, u32 size, u8 type, u8 kind) {
    disk_info_tag* di = pi->disk;
    // What went straight to the disk is there before anything names it.
    if (KXRESULT r = phyFlush(di)) return r;
    std::map<u32, std::vector<u8>> old;
    for (const auto& [s, bytes] : sectors) {
        std::vector<u8>& o = old[s];
        o.resize(SECTOR_SIZE);
        if (KXRESULT r = kxLogRead(h, s, o.data(), 1)) return r;
    }
    u32 at = 0;
    KXRESULT journalled = kxJournalAndRecord(pi, RECREC_FAT_LAYOUT, sectors, room, size, type, kind, &at);
    if (journalled != KX_OK && journalled != 1) return journalled;
    const bool record = journalled == KX_OK;
    if (!record) dprintf("HPFS: no room for the journal or its record; the change is written unprotected\n");

    // From here the record says how to finish.
    const u32 oldCount = pi->sectorCount;
    const u8 oldType = pi->type, oldKind = pi->fsKind;
    KXRESULT r = record ? kxChangePartType(pi, PT_TYPE_RECOVERABLE, HPFS_KIND_RECOVERABLE) : KX_OK;
    if (r == KX_OK) r = phyFlush(di);
    if (r == KX_OK && size > pi->sectorCount) r = kxResizePartition(pi, size);
    if (r == KX_OK) r = kxJournalWriteInPlace(h, sectors);
    if (r == KX_OK) r = phyFlush(di);
    if (r != KX_OK) {
        dprintf("HPFS: a write in place failed (%lu); the volume is put back\n", static_cast<unsigned long>(r));
        kxJournalWriteInPlace(h, old);
        phyFlush(di);
        if (pi->sectorCount != oldCount) kxResizePartition(pi, oldCount);
        if (record) kxChangePartType(pi, oldType, oldKind);
        phyFlush(di);
        if (record) kxClearRecord(di, at);
        return r;
    }
    if (size < pi->sectorCount)
        if (KXRESULT a = kxResizePartition(pi, size)) return a;
    // The hide left the record's type and kind as they were.
    if (record || pi->type != type || pi->fsKind != kind)
        if (KXRESULT a = kxChangePartType(pi, type, kind)) return a;
    if (KXRESULT a = phyFlush(di)) return a;
    return record ? kxClearRecord(di, at) : KX_OK;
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
    KXRESULT r = InPlace(pi, h, kept.sectors, room, size, type, kind);
    kxLogClose(h);
    return r;
}
