/*
 * Numbers a partition on its disk in two schemes by walking the disk's chain of records. The NT
 * number starts at 1 and counts primaries first, then logical drives. The Linux number is the
 * table slot plus one for a primary and runs from 5 for logical drives, with 0 for a drive that
 * has no place. Both take the logical part from LogicalsBefore.
 */
#include "engine/bootnumbers.h"

namespace {

bool IsCountedPrimary(const partition_info_tag* p) {
    return !kxIsLogical(p) && !kxIsFree(p) && p->fsKind != FS_EXTENDED && p->tableSector == 0;
}

bool IsLogicalDrive(const partition_info_tag* p) { return kxIsLogical(p) && !kxIsFree(p) && !kxIsLink(p); }

// Logical drives in front of pi, counted by start so that the clone of a
// deleted drive (in no chain) counts where it stood.
int LogicalsBefore(const partition_info_tag* pi) {
    int n = 0;
    for (const partition_info_tag* p = pi->disk->firstPi; p; p = p->next)
        if (p != pi && IsLogicalDrive(p) && p->startSector < pi->startSector) ++n;
    return n;
}

bool InChain(const partition_info_tag* pi) {
    for (const partition_info_tag* p = pi->disk->firstPi; p; p = p->next)
        if (p == pi) return true;
    return false;
}

}  // namespace

int GetNTBootPartitionNumber(const partition_info_tag* pi) {
    const disk_info_tag* di = pi->disk;
    int n = 0;
    if (!kxIsLogical(pi)) {
        // The table slot decides, not the position on disk: with one counted primary in slot 0,
        // the primary in slot 2 gets number 2.
        for (const partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p != pi && IsCountedPrimary(p) && p->tableIndex < pi->tableIndex) ++n;
        return n + 1;
    }
    for (const partition_info_tag* p = di->firstPi; p; p = p->next)
        if (IsCountedPrimary(p)) ++n;
    return n + LogicalsBefore(pi) + 1;
}

int GetLinuxPartitionNumber(const partition_info_tag* pi) {
    if (!kxIsLogical(pi)) return pi->tableIndex + 1;
    const partition_info_tag* ext = pi->disk->extendedPi;
    if (!ext) return 0;
    const bool inside = pi->startSector >= ext->startSector && kxPiEnd(pi) <= kxPiEnd(ext);
    // A record outside the chain gets a number only as a clone lying wholly within the extended
    // partition.
    if (!(InChain(pi) || ((pi->flags & PI_CLONE) && inside))) return 0;
    return 5 + LogicalsBefore(pi);
}
