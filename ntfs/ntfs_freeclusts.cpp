// Where new clusters go: next to the file's own runs when there is room,
// else outward from the middle of the volume, forward first, never into a
// forbidden region. The outward search passes over the middle cluster
// itself: NT 3.x keeps a backup boot sector there.
#include <new>
#include <vector>

#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_runlist.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Chooses free clusters for a file and returns them as a new run list. FindFreeClusts first lets
// SEARCH::Near try the gaps around the given run, then sweeps the upper half of the volume and at
// last the lower half, handing gaps to Offer and TakeMiddle until nothing is needed. Chosen pieces
// are marked in the volume bitmap only during the search; the destructor clears them again, so the
// caller receives a proposal and not a reservation. Mode 1 accepts only a single contiguous piece.
struct Piece {
    u32 start = 0;
    u32 length = 0;
};

// Holds the state of one search. Pieces a, b and c come from the neighbourhood of the file's run,
// middle from the sweeps, and needed is what the sweeps still have to find.
class SEARCH {
public:
    SEARCH(NTFS_VOLUME* v, STATE_MAP& m, u32 l) : vol(v), map(m), limit(l) {}
    ~SEARCH() {
        Release(a);
        Release(b);
        Release(c);
        for (Piece& p : middle) Release(p);
    }

    // Pieces are marked while the search runs, so no gap is taken twice.
    void Take(Piece& p, u32 start, u32 length) {
        p = Piece{start, length};
        map.SetRange(start, length);
    }
    void Release(Piece& p) {
        if (p.length) map.ClearRange(p.start, p.length);
        p = Piece{};
    }
    // Shortens a piece to its first `keep` clusters and frees the tail; keeping 0 empties it.
    void Cut(Piece& p, u32 keep) {
        if (keep >= p.length) return;
        map.ClearRange(p.start + keep, p.length - keep);
        p.length = keep;
        if (!keep) p = Piece{};
    }
    // From `start` to the next used cluster, capped at the limit.
    u32 GapFrom(u32 start) const {
        if (start >= limit) return 0;
        u32 used = map.GetNextSet(start);
        u32 end = used == STATE_MAP_NONE || used > limit ? limit : used;
        return end > start ? end - start : 0;
    }
    bool Allowed(u32 start, u32 length) { return length && !vol->IsForbiddenRegion(start, start + length); }

    // Step 1: behind the run, behind its predecessor, in front of its successor.
    bool Near(RUN_TAG* r, u32 n, int mode) {
        if (ntfsRunHasClusters(r)) {
            u32 start = r->lcn + r->length;
            u32 gap = GapFrom(start);
            // The gap counts only if no part of it is forbidden; here it is not split as Offer
            // does.
            if (Allowed(start, gap)) Take(a, start, gap < n ? gap : n);
            if (a.length == n) return true;
        }
        RUN_TAG* p = r->prev;
        // Added in 64 bits, since the sum of two 32-bit values could wrap and pass the test.
        if (p && ntfsRunHasClusters(p) && u64{p->lcn} + p->length < limit) {
            u32 start = p->lcn + p->length;
            u32 gap = GapFrom(start);
            if (Allowed(start, gap)) {
                u32 size = gap;
                // One gap that holds the whole request beats a split one, so the earlier piece is
                // given back.
                if (size >= n) Release(a), size = n;
                Take(b, start, size);
                if (size == n) return true;
            }
        }
        RUN_TAG* s = r->next;
        if (s && ntfsRunHasClusters(s) && s->lcn > 0 && s->lcn <= limit) {
            u32 used = map.GetPrevSet(s->lcn);
            u32 start = used == STATE_MAP_NONE ? 0 : used + 1;
            u32 gap = s->lcn > start ? s->lcn - start : 0;
            if (Allowed(start, gap)) {
                u32 size = gap;
                if (size >= n) Release(a), Release(b), size = n;
                Take(c, start, size);
                if (size == n) return true;
            }
        }
        // No single neighbouring gap was large enough. The pieces are dropped and needed still has
        // the full count for the sweeps.
        if (mode == 1) {
            Release(a), Release(b), Release(c);
            return false;
        }
        u32 A = a.length, B = b.length, C = c.length;
        // Two pieces are preferred to three, and the last one is trimmed to fit. For 10 clusters
        // with A = 6 and B = 7, the second is cut to 4 and the third released.
        if (n <= A + B) return Release(c), Cut(b, n - A), true;
        if (n <= A + C) return Release(b), Cut(c, n - A), true;
        if (n <= B + C) return Release(a), Cut(c, n - B), true;
        if (n <= A + B + C) return Cut(c, n - A - B), true;
        // The pieces found are kept, and the sweeps only look for the remainder.
        needed = n - A - B - C;
        return false;
    }

    // A free gap split by the forbidden regions; the parts are offered lowest
    // first going forward, highest first going backward.
    void Offer(u32 start, u32 end, u32 direction, int mode) {
        while (needed && start < end) {
            u32 s = start, e = end;
            while (s < e && vol->IsForbiddenRegion(s, e)) vol->SkipForbiddenRegion(&s, &e, direction);
            if (direction == SKIP_FORWARD) {
                if (s >= e) {
                    // Skipped a region at the front: go on behind it.
                    if (s <= start) return;
                    // Each round has to move start up, or end down when going backward; the
                    // returns above and below stop the loop if a skip made no progress.
                    start = s;
                    continue;
                }
                TakeMiddle(s, e - s, false, mode);
                start = e;
            } else {
                if (s >= e) {
                    if (e >= end) return;
                    end = e;
                    continue;
                }
                TakeMiddle(s, e - s, true, mode);
                end = s;
            }
        }
    }
    void TakeMiddle(u32 start, u32 gap, bool fromTop, int mode) {
        // In mode 1 needed is still the whole request, so a smaller gap is of no use.
        if (mode == 1 && gap < needed) return;
        u32 n = gap < needed ? gap : needed;
        Piece p;
        // Going backward takes the top of the gap, nearest the middle: 10 of 25 clusters starting
        // at 40 begin at 55.
        Take(p, fromTop ? start + gap - n : start, n);
        middle.push_back(p);
        needed -= n;
    }

    // Builds the list in the order of the file: behind the run, behind its predecessor, the swept
    // pieces, then those before the successor. If an insert fails, the partial list is destroyed
    // and *out stays null.
    int Result(RUN_TAG** out) {
        RUN_TAG* list = nullptr;
        auto add = [&](Piece& p) { return !p.length || InsertRun(&list, nullptr, p.start, p.length, RUN_POS_END) == KX_OK; };
        bool ok = add(a) && add(b);
        for (Piece& p : middle) ok = ok && add(p);
        ok = ok && add(c);
        if (!ok) {
            ntfsDestroyList(&list);
            return KX_ERR_NO_MEMORY;
        }
        *out = list;
        return KX_OK;
    }

    NTFS_VOLUME* vol;
    STATE_MAP& map;
    u32 limit;
    u32 needed = 0;
    Piece a, b, c;
    std::vector<Piece> middle;
};

}  // namespace

int NTFS_VOLUME::FindFreeClusts(u32 count, RUN_TAG* near, int mode, RUN_TAG** out) {
    *out = nullptr;
    if (!volumeBitmap) return NTFS_NO_BITMAP;
    if (!count) return KX_ERR_BAD_ARGUMENT;
    STATE_MAP& map = *volumeBitmap;
    // Clusters beyond either bound are never offered.
    u32 limit = clusterLimit < map.GetSize() ? clusterLimit : map.GetSize();
    SEARCH s(this, map, limit);
    s.needed = count;
    try {
        // A near search that falls short does not end the call; its pieces stay marked, so the
        // sweeps cannot find them again.
        if (near && s.Near(near, count, mode)) return s.Result(out);
        for (u32 pos = limit / 2 + 1; s.needed && pos < limit;) {
            u32 start = map.GetNextClear(pos);
            if (start == STATE_MAP_NONE || start >= limit) break;
            u32 gap = s.GapFrom(start);
            s.Offer(start, start + gap, SKIP_FORWARD, mode);
            pos = start + gap;
        }
        // Walks down gap by gap: last is the highest free cluster below the position, and start
        // lies just behind the used cluster before it.
        for (u32 pos = limit / 2 < limit ? limit / 2 : limit; s.needed && pos > 0;) {
            u32 last = map.GetPrevClear(pos);
            if (last == STATE_MAP_NONE) break;
            u32 used = map.GetPrevSet(last);
            u32 start = used == STATE_MAP_NONE ? 0 : used + 1;
            s.Offer(start, last + 1, SKIP_BACKWARD, mode);
            if (start == 0) break;
            pos = start;
        }
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    // Partial finds are not returned; the destructor gives their clusters back.
    if (s.needed) return NTFS_FULL;
    return s.Result(out);
}
