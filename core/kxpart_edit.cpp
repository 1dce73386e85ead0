/*
 * Rounds sector numbers to a grid that begins at a base, and adds the link record for the first
 * table inside the extended partition.
 */
#include "core/kxpartedit.h"

// With base 63, unit 1008 and value 1500, rounding up gives 2079 and rounding down 1071.
u32 kxRoundSize(u32 base, u32 unit, u32 value, u32 mode) {
    if (value < base) return base;
    if (unit == 0) return value;
    u32 e = (value - base) % unit;
    if (e == 0) return value;
    if (mode == ROUND_UP) return value + (unit - e);
    if (mode == ROUND_NEAREST) return e < unit / 2 ? value - e : value + (unit - e);
    return value - e;
}

KXRESULT kxAdd1stEpbrPi(partition_info_tag* extended) {
    disk_info_tag* di = extended->disk;
    // One track is the size when no logical partition belongs to the first table.
    u32 count = di->sectorsPerTrack;
    for (partition_info_tag* p = extended->next; p && kxIsLogical(p); p = p->next) {
        if (kxIsLink(p) || kxIsFree(p) || p->tableSector != extended->startSector) continue;
        u64 span = kxPiEnd(p) - extended->startSector;
        count = span > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(span);
        break;
    }
    return CreatePi(di, 0, nullptr, 0, extended->startSector, count, 0x05, PI_NO_TABLE_SECTOR, PI_NO_TABLE_INDEX,
                    nullptr);
}
