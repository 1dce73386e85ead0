// Cluster ranges that no allocation may use while a resize empties them:
// kept in ascending start order, a range that touches one held joining it.
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_volume.h"

void NTFS_VOLUME::ClearForbiddenRegions() {
    for (RUN_LIST_TAG& r : forbidden) r = RUN_LIST_TAG{};
    forbiddenCount = 0;
}

RUN_LIST_TAG* NTFS_VOLUME::AddForbiddenRegion(u32 start, u32 length) {
    if (!(state & NV_INIT) || !length) return nullptr;
    for (u32 i = 0; i < forbiddenCount; ++i) {
        RUN_LIST_TAG& r = forbidden[i];
        // A range that starts where a held one ends extends it: 100 + 50 and then 150 + 10 give
        // 100 + 60.
        if (r.length && u64{r.start} + r.length == start) {
            r.length += length;
            return &r;
        }
        if (r.start > start) {
            if (u64{start} + length == r.start) {
                r.start = start;
                r.length += length;
                return &r;
            }
            if (i >= NTFS_FORBIDDEN_SLOTS - 1 || forbiddenCount >= NTFS_FORBIDDEN_SLOTS) return nullptr;
            // Moves entries up from the top, so none is overwritten before it is copied.
            for (u32 k = forbiddenCount; k > i; --k) forbidden[k] = forbidden[k - 1];
            forbidden[i] = RUN_LIST_TAG{start, length};
            ++forbiddenCount;
            return &forbidden[i];
        }
    }
    if (forbiddenCount >= NTFS_FORBIDDEN_SLOTS - 1) return nullptr;
    forbidden[forbiddenCount] = RUN_LIST_TAG{start, length};
    return &forbidden[forbiddenCount++];
}

// `end` is exclusive. Returns the lowest held range that overlaps the request at either end or
// lies within it, or null.
RUN_LIST_TAG* NTFS_VOLUME::IsForbiddenRegion(u32 start, u32 end) {
    if (!(state & NV_INIT) || start >= NTFS_SLCN_SPARSE) return nullptr;
    for (u32 i = 0; i < forbiddenCount; ++i) {
        RUN_LIST_TAG& r = forbidden[i];
        if (!r.length) continue;
        // Summed in 64 bits so that a range near the top of the cluster numbers does not wrap.
        u64 rs = r.start, re = rs + r.length;
        if ((rs <= start && start < re) || (rs < end && end <= re) || (start <= rs && rs < end)) return &r;
    }
    return nullptr;
}

int NTFS_VOLUME::ForbiddenNotEmpty() const {
    if (!(state & NV_INIT) || !volumeBitmap) return 0;
    for (u32 i = 0; i < forbiddenCount; ++i) {
        const RUN_LIST_TAG& r = forbidden[i];
        // GetSetCount is given the last cluster, hence the - 1; the length test before it keeps an
        // empty range from wrapping.
        if (r.length && volumeBitmap->GetSetCount(r.start, r.start + r.length - 1, 1)) return 1;
    }
    return 0;
}

// Trims the request against the first range it meets. With 100 to 149 forbidden, 80..200 becomes
// 80..100 going forward and 150..200 going backward. 120..200 going forward becomes the empty
// 150..150, from where the caller can go on.
void NTFS_VOLUME::SkipForbiddenRegion(u32* start, u32* end, u32 direction) {
    if (!(state & NV_INIT)) return;
    RUN_LIST_TAG* r = IsForbiddenRegion(*start, *end);
    if (!r) return;
    u32 rs = r->start, re = r->start + r->length;
    bool forward = direction == SKIP_FORWARD;
    if (rs <= *start && *start < re) {
        if (forward) {
            *start = *end = re;
        } else {
            *start = re;
            // A request wholly inside the range has nothing left above it, so it becomes empty at
            // the range's start, ready for a search downward.
            if (*start >= *end) *start = *end = rs;
        }
    } else if (rs < *end && *end <= re) {
        *end = rs;
    } else if (forward) {
        *end = rs;
    } else {
        *start = re;
        if (*start >= *end) *start = *end = rs;
    }
}
