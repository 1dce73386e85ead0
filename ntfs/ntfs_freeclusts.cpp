// Where new clusters go: behind the file's last run when there is room, else
// outward from the middle of the volume, forward first.
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_runlist.h"
#include "ntfs/ntfs_volume.h"

int NTFS_VOLUME::FindFreeClusts(u32 count, RUN_TAG* near, int mode, RUN_TAG** out) {
    *out = nullptr;
    if (!volumeBitmap) return NTFS_NO_BITMAP;
    STATE_MAP& map = *volumeBitmap;
    u32 limit = clusterLimit < map.GetSize() ? clusterLimit : map.GetSize();
    u32 needed = count;
    RUN_TAG* found = nullptr;
    // Pieces are marked while the search runs, so no gap is taken twice.
    auto take = [&](u32 start, u32 n) {
        if (InsertRun(&found, nullptr, start, n, RUN_POS_END)) return false;
        map.SetRange(start, n);
        needed -= n;
        return true;
    };
    auto gapFrom = [&](u32 start) {
        u32 used = map.GetNextSet(start);
        u32 end = used == STATE_MAP_NONE || used > limit ? limit : used;
        return end > start ? end - start : 0u;
    };
    bool ok = true;
    if (near && ntfsRunHasClusters(near) && u64{near->lcn} + near->length < limit) {
        u32 start = near->lcn + near->length;
        u32 gap = gapFrom(start);
        if (gap && (mode == 0 || gap >= needed)) ok = take(start, gap < needed ? gap : needed);
    }
    for (u32 pos = limit / 2 + 1; ok && needed && pos < limit;) {
        u32 start = map.GetNextClear(pos);
        if (start == STATE_MAP_NONE || start >= limit) break;
        u32 gap = gapFrom(start);
        if (mode == 0 || gap >= needed) ok = take(start, gap < needed ? gap : needed);
        pos = start + gap;
    }
    for (u32 pos = limit / 2 + 1 < limit ? limit / 2 + 1 : limit; ok && needed && pos > 0;) {
        u32 last = map.GetPrevClear(pos);
        if (last == STATE_MAP_NONE) break;
        u32 used = map.GetPrevSet(last);
        u32 start = used == STATE_MAP_NONE ? 0 : used + 1;
        u32 gap = last - start + 1;
        if (mode == 0 || gap >= needed) {
            u32 n = gap < needed ? gap : needed;
            ok = take(last + 1 - n, n);
        }
        pos = start;
    }
    for (RUN_TAG* r = found; r; r = r->next) map.ClearRange(r->lcn, r->length);
    if (!ok || needed) {
        ntfsDestroyList(&found);
        return ok ? NTFS_FULL : KX_ERR_NO_MEMORY;
    }
    *out = found;
    return KX_OK;
}
