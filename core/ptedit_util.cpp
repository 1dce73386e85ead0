/*
 * Turns an absolute sector range into a raw table entry, and answers lookups on a disk's records
 * without changing them.
 */
#include "ptedit_util.h"

#include <cstring>

namespace ptedit {

void FillEntry(u8* raw, const disk_info_tag* di, u8 bootIndicator, u8 type, u32 first, u32 last, u32 base) {
    PartEntry_tag e{};
    e.bootIndicator = bootIndicator;
    e.type = type;
    e.begin.SetTableBegin(first, di->heads, di->sectorsPerTrack);
    e.end.SetTableEnd(last, di->heads, di->sectorsPerTrack);
    // first must not be below base, or the unsigned difference wraps; 2048 with base 63 gives
    // 1985.
    e.startSector = first - base;
    e.sectorCount = last - first + 1;
    kxPackPartEntry(e, raw);
}

partition_info_tag* PrevRecord(partition_info_tag* pi) {
    partition_info_tag* prev = nullptr;
    for (partition_info_tag* p = pi->disk->firstPi; p; p = p->next) {
        if (p == pi) return prev;
        prev = p;
    }
    return nullptr;
}

bool ExtendedStart(const disk_info_tag* di, u32* start) {
    if (!di->extendedPi) return false;
    *start = di->extendedPi->startSector;
    // On false, *start is left as it was.
    return true;
}

}  // namespace ptedit
