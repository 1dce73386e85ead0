// The recovery record of a partition being made (a copy, a creation with its
// format): written before the entry appears and cleared once the partition
// is whole, so that a cut in between takes the half-made partition back at
// the next start instead of leaving it to be mounted.
#include "core/kxdebug.h"
#include "core/recrecord.h"
#include "enapi_ops.h"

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
    if (!written_) return KX_OK;
    written_ = false;
    if (KXRESULT r = kxFlushAllDisks()) return r;
    return kxClearRecord(di_, sector_);
}
