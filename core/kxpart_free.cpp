/*
 * Shows the unused areas of a disk as free records in its chain, and takes them out again.
 * kxAddFree finds the extended partition and measures each record's room, then fills the gap
 * before the first record, those between primary records and those inside the extended partition.
 * Room reaches to the next record of whatever kind, so a rebuild has to start with vRemoveFree or
 * old free records would cut it short.
 */
#include <algorithm>

#include "core/kxpart.h"
#include "core/kxpartedit.h"
#include "kxpart_alloc.h"

namespace {

partition_info_tag* NextNonLogical(partition_info_tag* p) {
    for (p = p->next; p && kxIsLogical(p); p = p->next) {}
    return p;
}

u32 Room(u64 nextStart, u32 start) { return nextStart > start ? static_cast<u32>(nextStart - start) : 0; }

// Gaps between primary records (and the disk end), trimmed to whole cylinders.
KXRESULT AddPrimaryGaps(disk_info_tag* di, u32 cyl, u64 diskEnd) {
    for (partition_info_tag* r = di->firstPi; r; r = r->next) {
        // Logical records lie inside the extended one, whose end already stands for them.
        if (kxIsLogical(r)) continue;
        partition_info_tag* n = NextNonLogical(r);
        u64 gapStart = kxPiEnd(r);
        u64 gapEnd = n ? n->startSector : diskEnd;
        if (gapEnd <= gapStart || gapEnd - gapStart < cyl) continue;
        // With 1008 sectors per cylinder, a gap from 3000 to 6000 becomes a free record from 3024
        // to 5040.
        u32 s = kxRoundSize(0, cyl, static_cast<u32>(gapStart), ROUND_UP);
        u32 e = kxRoundSize(0, cyl, static_cast<u32>(gapEnd), ROUND_DOWN);
        if (e <= s) continue;
        if (KXRESULT res = InitFreePi(s, e - s, di, 0)) return res;
    }
    return KX_OK;
}

// Gaps inside the extended partition; returns the free sectors met there.
KXRESULT AddLogicalGaps(disk_info_tag* di, partition_info_tag* ext, u32 cyl, u32 track, u32* total) {
    u64 extEnd = kxPiEnd(ext);
    *total = 0;
    for (partition_info_tag* r = ext; r && (r == ext || kxIsLogical(r)); r = r->next) {
        partition_info_tag* next = r->next;
        bool followedByLogical = next && kxIsLogical(next);
        // A free record added below is linked right behind r, so the next turn meets it and counts
        // it here.
        if (kxIsFree(r)) *total += r->sectorCount;
        u64 gapStart;
        if (r == ext) {
            if (followedByLogical) continue;
            gapStart = ext->startSector;
        } else {
            gapStart = kxPiEnd(r);
        }
        u64 gapEnd = next ? std::min<u64>(next->startSector, extEnd) : extEnd;
        // A gap may be one track short of a cylinder, the track that a logical partition's table
        // takes: 1071 to 2016 is 945 sectors, which is 1008 - 63, and passes.
        if (gapEnd <= gapStart || gapEnd - gapStart < u64{cyl} - track) continue;
        u32 gs = static_cast<u32>(gapStart);
        u32 s = kxRoundSize(0, cyl, gs, ROUND_DOWN);
        // A start within the first track of a cylinder moves to the end of that track, a later one
        // to the next cylinder: 1038 becomes 1071, but 1200 becomes 2016.
        if (s != gs) s = gs - s > track ? kxRoundSize(0, cyl, gs, ROUND_UP) : s + track;
        u32 e = kxRoundSize(0, cyl, static_cast<u32>(gapEnd), ROUND_DOWN);
        if (e <= s) continue;
        if (KXRESULT res = InitFreePi(s, e - s, di, 1)) return res;
    }
    return KX_OK;
}

}  // namespace

KXRESULT kxAddFree(disk_info_tag* di) {
    di->extendedPi = nullptr;
    if (di->flags & DI_TABLES_BAD) return KX_OK;
    u32 track = di->sectorsPerTrack;
    u32 cyl = u32{di->heads} * track;
    u64 diskEnd = di->totalSectors;
    KXRESULT r = KX_OK;

    if (!di->firstPi && diskEnd > track) {
        r = InitFreePi(track, static_cast<u32>(diskEnd - track), di, 0);
        if (r) return r;
    }

    for (partition_info_tag* p = di->firstPi; p; p = p->next) {
        partition_info_tag* n = p->next;
        if (p->fsKind == FS_EXTENDED) {
            if (!di->extendedPi) di->extendedPi = p;
            // The room of the extended partition ends at the next primary record, not at its own
            // first logical one.
            n = NextNonLogical(p);
        }
        p->room = Room(n ? n->startSector : diskEnd, p->startSector);
    }

    if (di->firstPi && di->firstPi->startSector >= cyl && cyl != 0) {
        // A first record that a damaged table puts past the disk end must not
        // turn sectors beyond the disk into free space.
        u64 gapEnd = std::min<u64>(di->firstPi->startSector, diskEnd);
        if (gapEnd > track && (r = InitFreePi(track, static_cast<u32>(gapEnd - track), di, 0))) return r;
    }
    if (cyl != 0 && (r = AddPrimaryGaps(di, cyl, diskEnd))) return r;

    if (partition_info_tag* ext = di->extendedPi) {
        u32 total = 0;
        if (cyl != 0 && (r = AddLogicalGaps(di, ext, cyl, track, &total))) return r;
        ext->freeSectors = total;
        ext->usedSectors = ext->sectorCount > total ? ext->sectorCount - total : 0;
    }
    di->flags |= DI_FREE_BUILT;
    return KX_OK;
}

void vRemoveFree(disk_info_tag* di) {
    partition_info_tag** at = &di->firstPi;
    while (*at) {
        partition_info_tag* p = *at;
        // After an unlink the position stays, so neighbouring free records all go and the head
        // needs no special case.
        if (kxIsFree(p)) {
            *at = p->next;
            kxReleasePi(p);
        } else {
            at = &p->next;
        }
    }
    di->flags &= ~DI_FREE_BUILT;
}
