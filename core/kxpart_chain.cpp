/*
 * Walks and edits the chain of partition records that hangs off each disk's firstPi. Lookups
 * select by kind, sector range or drive letter, and the link helpers step among the logical
 * records that follow the extended one. Clones are detached copies marked by a flag, and freeing
 * tests that flag to decide whether to unlink first. The last routine probes whether a given
 * number of cylinders can be read.
 */
#include <cstring>

#include "core/inspectlog.h"
#include "core/kxpart.h"
#include "kxpart_alloc.h"

KXRESULT kxClonePi(const partition_info_tag* pi, partition_info_tag** clone) {
    KXRESULT r;
    partition_info_tag* c = kxAllocPi(&r);
    *clone = c;
    if (!c) return r;
    *c = *pi;
    c->next = nullptr;
    // Tells kxFreePi that no chain points at this copy, whose disk pointer still matches the
    // original's.
    c->flags |= PI_CLONE;
    return KX_OK;
}

KXRESULT kxFreeClone(partition_info_tag** clone) {
    if (!*clone || !((*clone)->flags & PI_CLONE)) return KX_ERR_NOT_A_CLONE;
    kxReleasePi(*clone);
    *clone = nullptr;
    return KX_OK;
}

KXRESULT kxFreePi(partition_info_tag** ppi) {
    partition_info_tag* pi = *ppi;
    if (!pi) return KX_OK;
    KXRESULT r = KX_OK;
    if (!(pi->flags & PI_CLONE)) {
        disk_info_tag* di = pi->disk;
        partition_info_tag** at = di ? &di->firstPi : nullptr;
        while (at && *at && *at != pi) at = &(*at)->next;
        if (at && *at) {
            *at = pi->next;
        } else {
            // The record is released all the same; the code reports just that nothing was
            // unlinked.
            r = KX_ERR_NOT_IN_CHAIN;
        }
        if (di && di->extendedPi == pi) di->extendedPi = nullptr;
    }
    kxReleasePi(pi);
    *ppi = nullptr;
    return r;
}

namespace {

u32 KindBit(const partition_info_tag* p) {
    // Free is tested first, so a free area that is also logical counts as free.
    if (kxIsFree(p)) return FIND_FREE;
    if (kxIsLink(p)) return FIND_EPBR;
    if (p->fsKind == FS_EXTENDED) return FIND_EXTENDED;
    return kxIsLogical(p) ? FIND_LOGICAL : FIND_PRIMARY;
}

bool IsLogicalData(const partition_info_tag* p) { return p && kxIsLogical(p) && !kxIsLink(p) && !kxIsFree(p); }

}  // namespace

partition_info_tag* kxFindPart(partition_info_tag* first, u32 lo, u32 hi, u32 mask) {
    bool anyPosition = (mask & FIND_ANY_POSITION) != 0;
    if (lo > hi && !anyPosition) return nullptr;
    for (partition_info_tag* p = first; p; p = p->next) {
        if (!(KindBit(p) & mask)) continue;
        if (anyPosition) return p;
        u64 end = kxPiEnd(p);
        // With lo 100, a partition at 50 ending at 110 is hit here; one ending at 100 is not, as
        // end is exclusive.
        bool coversLo = p->startSector < lo && end > lo;  // last sector >= lo
        bool startsInside = p->startSector >= lo && p->startSector <= hi;
        if (coversLo || startsInside) return p;
    }
    return nullptr;
}

partition_info_tag* kxFindPartFromDL(char letter) {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->driveLetter == letter) return p;
    return nullptr;
}

partition_info_tag* NextPrimary(partition_info_tag* pi) {
    for (partition_info_tag* p = pi->next; p; p = p->next)
        if (!kxIsLogical(p)) return p;
    return nullptr;
}

partition_info_tag* EpbrLogDrive(partition_info_tag* link) { return IsLogicalData(link->next) ? link->next : nullptr; }

partition_info_tag* piPrevEpbr(partition_info_tag* pi) {
    partition_info_tag* ext = pi->disk ? pi->disk->extendedPi : nullptr;
    if (!ext) return nullptr;
    // The last link seen before pi; it stays null when no link precedes pi.
    partition_info_tag* last = nullptr;
    for (partition_info_tag* p = ext->next; p; p = p->next) {
        if (p == pi) return last;
        if (kxIsLink(p)) last = p;
    }
    return nullptr;
}

partition_info_tag* piNextEpbr(partition_info_tag* pi) {
    for (partition_info_tag* p = pi->next; p && kxIsLogical(p); p = p->next)
        if (kxIsLink(p)) return p;
    return nullptr;
}

bool EpbrForFree(partition_info_tag* pi) { return kxIsLink(pi) && !EpbrLogDrive(pi); }

u32 ulUsedAtStart(partition_info_tag* extended) {
    u64 top = extended->startSector;
    for (partition_info_tag* p = extended->next; p && kxIsLogical(p); p = p->next) {
        // Free space counts only up to its start: with the extended partition at 1000, data up to
        // 1500 and free space after it, 500 sectors are used.
        u64 end = kxIsFree(p) ? u64{p->startSector} : kxPiEnd(p);
        if (end > top) top = end;
    }
    u64 used = top - extended->startSector;
    return used > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(used);
}

KXRESULT TryToExpandDrive(disk_info_tag* di, u32 cylinder) {
    if (cylinder >= 1024) return KX_ERR_CYLINDER_TOO_LARGE;
    // 100 cylinders of 16 heads and 63 sectors probe 100800 - 1 = 100799, the last sector of that
    // many cylinders.
    KXRESULT r = TestReadSector(di, cylinder * di->heads * di->sectorsPerTrack - 1);
    if (r == KX_OK)
        InspectLogPrintf("Warning: The OS reported too few cylinders.  %u cylinders are present.\r\n",
                         unsigned{di->cylinders});
    return r;
}
