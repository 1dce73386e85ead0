// The recovery record of a partition being made (a copy, a creation with its
// format): written before the entry appears and cleared once the partition
// is whole, so that a cut in between takes the half-made partition back at
// the next start instead of leaving it to be mounted. Once it is whole the
// same record says that its boot files are being renumbered, with a note of
// what that wrote: the next start finishes the renumbering.
#include <vector>

#include "core/kxdebug.h"
#include "core/recrecord.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/enapi_fixups.h"
#include "engine/fixupnote.h"
#include "engine/ntlayer.h"

namespace {

struct KEPT {
    disk_info_tag* di;
    u32 sector;
};
bool gKeep = false;
std::vector<KEPT> gKept;

RECOVERY_RECORD RenumberRecord(const partition_info_tag* pi) {
    RECOVERY_RECORD rec{};
    rec.kind = RECREC_RENUMBER;
    rec.tableSector = pi->tableSector;
    rec.tableIndex = pi->tableIndex;
    rec.start = pi->startSector;
    rec.count = pi->sectorCount;
    return rec;
}

}  // namespace

KXRESULT enops::NEW_PARTITION_RECORD::Begin(disk_info_tag* di, u32 regionStart, u32 regionCount) {
    di_ = di;
    partition_info_tag region{};
    region.tableSector = PI_NO_TABLE_SECTOR;
    region.tableIndex = PI_NO_TABLE_INDEX;
    if (kxRecordSector(di, &region, &sector_) != KX_OK) {
        dprintf("\nThe new partition has no room for its recovery record; a cut leaves it as it is.");
        return KX_OK;
    }
    RECOVERY_RECORD rec{};
    rec.kind = RECREC_NEW;
    rec.tableSector = PI_NO_TABLE_SECTOR;
    rec.start = regionStart;
    rec.count = regionCount;
    if (KXRESULT r = kxFlushAllDisks()) return r;
    if (KXRESULT r = kxWriteRecord(di, sector_, &rec)) return r;
    written_ = true;
    return KX_OK;
}

KXRESULT enops::NEW_PARTITION_RECORD::End() {
    if (!written_ && !made_) return KX_OK;
    written_ = made_ = false;
    if (KXRESULT r = kxFlushAllDisks()) return r;
    return kxClearRecord(di_, sector_);
}

KXRESULT enops::NEW_PARTITION_RECORD::Made(partition_info_tag* pi) {
    if (!written_) return KX_OK;
    RECOVERY_RECORD rec = RenumberRecord(pi);
    // What made it reaches the disk before the record stops taking it back.
    if (KXRESULT r = kxFlushAllDisks()) return r;
    if (KXRESULT r = kxWriteRecord(di_, sector_, &rec)) return r;
    written_ = false;
    made_ = true;
    return KX_OK;
}

KXRESULT enops::NEW_PARTITION_RECORD::Renumber(partition_info_tag* pi) {
    if (!made_) return UpdateDLAndDNs(NOTIFY_CREATED, pi);
    RECOVERY_RECORD rec = RenumberRecord(pi);
    fixnote::Begin(di_, sector_, rec);
    KXRESULT r = UpdateDLAndDNs(NOTIFY_CREATED, pi);
    fixnote::End();
    if (enops::KeepRecord(di_, sector_)) {
        made_ = false;
        return r;
    }
    KXRESULT cleared = End();
    return r ? r : cleared;
}

bool enops::KeepRecord(disk_info_tag* di, u32 sector) {
    if (!gKeep) return false;
    gKept.push_back({di, sector});
    return true;
}

void enKeepMadeRecords(bool keep) { gKeep = keep; }

KXRESULT enClearMadeRecords() {
    KXRESULT r = gKept.empty() ? KX_OK : kxFlushAllDisks();
    for (const KEPT& k : gKept)
        if (KXRESULT c = kxClearRecord(k.di, k.sector); r == KX_OK) r = c;
    gKept.clear();
    return r;
}
