/*
 * Marks the records a copy could use and decides whether a partition fits a free region.
 * kxSetPiCopy2 walks the disk chain from diFirst, counts the primary records of a disk, and asks
 * Marks, which relies on CopyWillFit for the size. The source may itself be free space; then the
 * marks go to partitions that could be copied into it.
 */
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/restart.h"

namespace {

u32 PrimaryRecords(const disk_info_tag* di) {
    u32 n = 0;
    for (const partition_info_tag* p = di->firstPi; p; p = p->next)
        if (!kxIsLogical(p) && !kxIsFree(p)) ++n;
    return n;
}

u32 Less(u32 v, u32 by) { return v > by ? v - by : 0; }

bool Marks(const partition_info_tag* source, const partition_info_tag* r, bool sourceMbrFull, u32 n) {
    if (kxIsFree(source))
        return (kxIsLogical(source) || !sourceMbrFull) && !kxIsFree(r) && kxCanMovePartType(r) &&
               CopyWillFit(r, source);
    // The MBR has four entries, so a primary copy needs n below 4; a logical target takes none of
    // them.
    return kxIsFree(r) && kxCanMovePartType(source) && (kxIsLogical(r) || n < 4) && CopyWillFit(source, r);
}

}  // namespace

bool CopyWillFit(const partition_info_tag* p, const partition_info_tag* f) {
    u32 a = p->sectorCount, b = f->sectorCount, c = f->toNextCylinder;
    u32 s = f->disk->sectorsPerTrack, reserved = 0;
    if (b < a) return false;
    if (f->startSector < s) {
        if (b < s || (b -= s) < a) return false;
        c = Less(c, s);
        reserved += s;
    }
    const partition_info_tag* ext = f->disk->extendedPi;
    // One track past the start of the extended partition the first boot record is already in
    // place, so that region gives up no further track.
    if (kxIsLogical(f) && !(ext && f->startSector == u64{ext->startSector} + s)) {
        // Room for the extended boot record the copy needs in front of it.
        if (b < s || (b -= s) < a) return false;
        c = Less(c, s);
        reserved += s;
    }
    if (b < reserved) return false;
    if (p->disk == f->disk && kxIsLogical(p) == kxIsLogical(f)) return b - reserved >= a;
    // Across disks or levels the size is rounded up on the cylinder grid, starting from the
    // sectors left to the next boundary.
    u32 g = kxRoundSize(c, f->cylinderSize, a, ROUND_UP);
    return b >= g && b - reserved >= g;
}

KXRESULT kxSetPiCopy2(partition_info_tag* source, u32* count) {
    u32 marked = 0;
    const bool mbrFull = PrimaryRecords(source->disk) > 3;
    const bool noCopy = source->fsKind == FS_EXTENDED || kxIsLink(source);
    for (disk_info_tag* di = diFirst; di; di = di->next) {
        const u32 n = PrimaryRecords(di);
        for (partition_info_tag* r = di->firstPi; r; r = r->next) {
            if (!(di->flags & DI_EXCLUDED) && !noCopy && Marks(source, r, mbrFull, n)) {
                r->flags |= PI_COPY_TARGET;
                ++marked;
            } else {
                // Clears marks left by an earlier call, on excluded disks too.
                r->flags &= ~PI_COPY_TARGET;
            }
        }
    }
    if (count) *count = marked;
    return KX_OK;
}
