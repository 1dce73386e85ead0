// Moving an attribute's clusters on the disk: a run to a free place of its
// size, or only its parts inside forbidden regions piece by piece. The data
// is copied first; the run list and the bitmap follow only a copy that
// succeeded, so they always say where the data really is.
#include <algorithm>
#include <new>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Upper limit of the copy buffer, however much kxQueryCoreOpt offers.
constexpr u32 kMaxChunkBytes = 16u << 20;

// Takes the node out of the list and frees it, moving the head if it was first. The clusters and
// the bitmap are not touched.
void Unlink(RUN_TAG** head, RUN_TAG* r) {
    if (r->prev) r->prev->next = r->next;
    else *head = r->next;
    if (r->next) r->next->prev = r->prev;
    delete r;
}

// Tells whether a run on clusters ends just before lcn, so that data placed there can extend it.
// Null is accepted, so a missing neighbour needs no test by the caller.
bool EndsAt(const RUN_TAG* r, u32 lcn) { return r && ntfsRunHasClusters(r) && u64{r->lcn} + r->length == lcn; }

}  // namespace

// Copies the clusters, then updates the bitmap. The run list is left to the caller, which must
// change it after success; on failure the bitmap stays as it was.
int NTFS_ATTRIBUTE::MoveClusts(u32 from, u32 to, u32 count) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    NTFS_VOLUME* vol = Vol();
    if (!vol->volumeBitmap) return NTFS_NO_BITMAP;
    if (!count || from == to) return KX_OK;
    u32 opt = std::min(kxQueryCoreOpt(), kMaxChunkBytes);
    // Zero when a single cluster is larger than the buffer limit.
    u32 chunk = std::min(opt / vol->bytesPerCluster, count);
    if (!chunk) return KX_ERR_NO_MEMORY;
    // When the target overlaps the source from above, copying upwards would overwrite clusters not
    // yet read, so the copy starts at the tail. Moving 40 clusters from 100 to 110 with a chunk of
    // 16 cuts the chunk to 10 and copies 130-139 to 140-149 first. A copy that fits in one chunk
    // is wholly in memory before it is written and needs no such order.
    bool backward = from < to && to < u64{from} + count && count > chunk;
    if (backward) chunk = std::min(chunk, to - from);
    u8* buffer = new (std::nothrow) u8[std::size_t{chunk} * vol->bytesPerCluster];
    if (!buffer) return KX_ERR_NO_MEMORY;
    const u32 spc = vol->sectorsPerCluster;
    const u32 h = vol->GetHandle();
    int r = KX_OK;
    for (u32 done = 0; r == KX_OK && done < count;) {
        u32 n = std::min(chunk, count - done);
        u32 at = backward ? count - done - n : done;
        r = static_cast<int>(kxLogRead(h, (from + at) * spc, buffer, n * spc));
        if (r == KX_OK) r = static_cast<int>(kxLogWrite(h, (to + at) * spc, buffer, n * spc));
        done += n;
    }
    delete[] buffer;
    // The cache may hold either place; the disk is what counts now.
    vol->InvalidateClusters(from, count);
    vol->InvalidateClusters(to, count);
    if (r) {
        dprintf("NTFS_ATTRIBUTE::MoveClusts: copy of %lu clusters from %lu to %lu failed (%d)\n",
                static_cast<unsigned long>(count), static_cast<unsigned long>(from), static_cast<unsigned long>(to), r);
        return r;
    }
    // Clear before set: where the ranges overlap, the reverse order would mark clusters free that
    // now hold the moved data.
    vol->volumeBitmap->ClearRange(from, count);
    vol->volumeBitmap->SetRange(to, count);
    vol->state |= NV_BITMAP_CHANGED;
    SetAttrRunsDirty();
    return KX_OK;
}

// Moves all of the run but its first `keep` clusters. With keep 0 the node passed in may be merged
// into a neighbour and freed, so the caller must not use it afterwards.
int NTFS_ATTRIBUTE::MoveRun(RUN_TAG* run, u32 keep) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (!IsNonResident()) return NTFS_MUST_BE_NONRESIDENT;
    if (!run || !ntfsRunHasClusters(run) || keep >= run->length) return KX_ERR_BAD_ARGUMENT;
    NTFS_VOLUME* vol = Vol();
    SetAttrRunsDirty();
    frs->MarkChanged();
    RUN_TAG* r = run;
    if (keep) {
        // The tail becomes a node of its own before the run is shortened, so a failed insert
        // leaves the run whole. Run 1000+50 with keep 20 becomes 1000+20 and 1020+30.
        if (int e = InsertRun(&runs, run, run->lcn + keep, run->length - keep, RUN_POS_AFTER)) return e;
        run->length = keep;
        r = run->next;
    }
    // Undoes the split when nothing was moved.
    auto rejoin = [&] {
        if (keep && r->prev == run && EndsAt(run, r->lcn)) {
            run->length += r->length;
            Unlink(&runs, r);
        }
    };
    RUN_TAG* found = nullptr;
    int e = vol->FindFreeClusts(r->length, r, 1, &found);
    if (e == KX_OK) {
        e = MoveClusts(r->lcn, found->lcn, r->length);
        if (e == KX_OK) {
            u32 to = found->lcn;
            // A place right behind the previous run, or right before the next one, extends that
            // neighbour instead of leaving two runs that touch. The order in the file is kept,
            // because only direct neighbours in the list are joined.
            if (EndsAt(r->prev, to)) {
                r->prev->length += r->length;
                Unlink(&runs, r);
            } else if (r->next && ntfsRunHasClusters(r->next) && u64{to} + r->length == r->next->lcn) {
                // The next run now begins with the moved data, so its start goes down as its
                // length grows.
                r->next->lcn -= r->length;
                r->next->length += r->length;
                Unlink(&runs, r);
            } else {
                r->lcn = to;
            }
        } else {
            rejoin();
        }
        ntfsDestroyList(&found);
        return e;
    }
    if (e != NTFS_FULL) {
        rejoin();
        return e;
    }
    // No single free place is large enough, so only the parts that must leave are moved.
    return MoveForbiddenParts(r);
}

// The parts of the run inside forbidden regions, each cut off as a run of
// its own and moved to whatever free clusters there are.
int NTFS_ATTRIBUTE::MoveForbiddenParts(RUN_TAG* r) {
    NTFS_VOLUME* vol = Vol();
    // The run behind the original one, noted before any cut: a piece whose next is s is the last
    // of the run.
    RUN_TAG* s = r->next;
    std::vector<RUN_TAG*> pieces;
    try {
        RUN_TAG* cur = r;
        const RUN_LIST_TAG* regions = vol->ForbiddenRegions();
        // Cutting comes first and moves no data. `cur` is the part still to be compared, so the
        // regions have to come in rising order: what lies before a cut is not looked at again.
        for (u32 i = 0; cur && i < vol->ForbiddenCount(); ++i) {
            const RUN_LIST_TAG& g = regions[i];
            if (!g.length) continue;
            u64 cs = cur->lcn, ce = cs + cur->length, gs = g.start, ge = gs + g.length;
            if (ce <= gs || cs >= ge) continue;
            // Cuts cur at cluster `at` and returns the rest. A failed insert leaves through the
            // same handler as a failed push_back; the cuts made so far still describe the same
            // clusters.
            auto split = [&](u64 at) -> RUN_TAG* {
                u32 head = static_cast<u32>(at - cur->lcn);
                if (InsertRun(&runs, cur, static_cast<u32>(at), cur->length - head, RUN_POS_AFTER)) throw std::bad_alloc();
                cur->length = head;
                return cur->next;
            };
            // Run 100+50 with region 120+10: 100+20 stays, 120+10 becomes a piece, and 130+20 goes
            // on to the next region.
            if (cs < gs) cur = split(gs);  // the part before stays
            cs = cur->lcn;
            ce = cs + cur->length;
            if (ce <= ge) {
                pieces.push_back(cur);
                cur = nullptr;
            } else {
                RUN_TAG* rest = split(ge);
                pieces.push_back(cur);
                cur = rest;
            }
        }
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    // If no region touches the run there are no pieces, and the result is KX_OK with nothing
    // moved.
    for (RUN_TAG* p : pieces) {
        RUN_TAG* found = nullptr;
        bool nearP = p == r || p->next == s;
        if (int e = vol->FindFreeClusts(p->length, nearP ? p : nullptr, 0, &found)) return e;
        int e = KX_OK;
        // The free runs take the piece from its front, in file order.
        for (RUN_TAG* f = found; f && e == KX_OK; f = f->next) {
            // Only the first free run of the run's front piece can extend the previous run, and
            // only the last free run of its back piece can extend s; anywhere else other data of
            // the file would lie between.
            bool grow = p == r && f == found && EndsAt(p->prev, f->lcn);
            bool shift = !grow && p->next == s && !f->next && s && ntfsRunHasClusters(s) &&
                         u64{f->lcn} + f->length == s->lcn;
            // The node is made before the copy: nothing may fail between the
            // copy and the run list saying where the data went.
            if (!grow && !shift && (e = InsertRun(&runs, p, f->lcn, f->length, RUN_POS_BEFORE))) break;
            if ((e = MoveClusts(p->lcn, f->lcn, f->length))) {
                // The copy failed, so the node made for it goes; p still covers those clusters at
                // their old place.
                if (!grow && !shift) Unlink(&runs, p->prev);
                break;
            }
            if (grow) p->prev->length += f->length;
            if (shift) s->lcn -= f->length, s->length += f->length;
            // p shrinks to what has not been moved yet, so the list stays right if a later copy
            // fails. Piece 120+10 after a free run of 4 is 124+6.
            p->lcn += f->length;
            p->length -= f->length;
        }
        ntfsDestroyList(&found);
        if (e) return e;
        // The free runs found did not cover the whole piece; its rest is still in the region.
        if (p->length) return NTFS_FORBIDDEN_NOT_EMPTY;
        Unlink(&runs, p);
    }
    SetAttrRunsDirty();
    return KX_OK;
}
