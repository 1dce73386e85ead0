// The three transfer passes of MOVER.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/mover.h"
#include "core/progress.h"

int MOVER::ExecuteRead() {
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetRange(0, 25);
    if (int r = Sort(KEY_SOURCE, scope)) return r;
    if (int r = scope.Update(100, 0)) return r;
    scope.SetRange(25, 100);

    u32 first = 0;
    while (first < count_ && jobs_[first].source == 0) ++first;
    if (first == count_) return scope.Done();

    // Jobs still to read hold no data yet: their units are dealt out again in
    // source order, so neighbouring sources land in neighbouring memory. Jobs
    // already read keep theirs.
    u8* units[MOVER_MAX_JOBS];
    for (u32 i = first; i < count_; ++i) units[i - first] = jobs_[i].memory;
    if (!std::is_sorted(units, units + (count_ - first))) std::sort(units, units + (count_ - first));
    for (u32 i = first; i < count_; ++i) jobs_[i].memory = units[i - first];

    bool contiguous = InOneBlock(first, count_ - 1);
    for (u32 i = first + 1; i < count_ && contiguous; ++i) contiguous = Adjacent(i, KEY_SOURCE);
    if (contiguous) {
        if (KXRESULT r = kxFatRead(handle_, jobs_[first].source, jobs_[first].memory, (count_ - first) * unitSectors_))
            return static_cast<int>(r);
        for (u32 i = first; i < count_; ++i) jobs_[i].source = 0;
        return scope.Done();
    }
    if (int r = ReadGroups(first)) return r;
    return scope.Done();
}

// Nearby sources are read together through a bounce buffer of at most half
// the available memory; the gaps between them are read through. When the
// sources of the batch lie close enough together, the groups land one after
// the other in the buffer and the jobs keep their data there: nothing is
// copied. Read in place, a gap is read through only where the places the
// data goes to part anyway: between two sources whose places follow each
// other, it would come between units one write request takes, and the write
// would have to copy them together again, which costs more than the read it
// saved. Units copied out of the buffer lie side by side whatever was read.
int MOVER::ReadGroups(u32 first) {
    ReleaseBounce();
    const u32 base = jobs_[first].source;
    u64 span = u64{jobs_[count_ - 1].source} + unitSectors_ - base;
    u64 cap = kxQueryCoreAvail() / 2 / sectorBytes_;
    // Every batch read in place asks for one size: the buffer is had and its
    // pages faulted in once, not again whenever a batch spans more.
    const u64 inPlaceMost = MOVER_IN_PLACE_BYTES / sectorBytes_;
    // A group copied out spans at most its jobs and the gaps between them:
    // sources spread over the whole volume ask for no more than that.
    const u64 groupMost = u64{count_ - first} * (unitSectors_ + MOVER_READ_GAP);
    const u64 want = span <= inPlaceMost ? inPlaceMost : std::min(span, groupMost);
    u32 bounceSectors = static_cast<u32>(want < cap ? want : cap);
    u8* bounce = bounceSectors ? Scratch(&bounce_, &bounceBytes_, bounceSectors * sectorBytes_) : nullptr;
    if (!bounce) return KX_ERR_NO_MEMORY;
    const bool inPlace = span <= bounceSectors && span <= inPlaceMost;

    int r = 0;
    // Groups read in place follow each other in the buffer; their spans add
    // up to no more than the batch's span, which fits.
    u64 placed = 0;
    for (u32 i = first; i < count_ && r == 0;) {
        u64 start = jobs_[i].source;
        u32 last = i;
        while (last + 1 < count_) {
            u64 next = jobs_[last + 1].source;
            const bool gap = next != u64{jobs_[last].source} + unitSectors_;
            if (gap && (next > u64{jobs_[last].source} + unitSectors_ + MOVER_READ_GAP || (inPlace && PlacesFollow(last + 1))))
                break;
            if (next + unitSectors_ - start > bounceSectors) break;
            ++last;
        }
        const u32 groupSpan = static_cast<u32>(u64{jobs_[last].source} + unitSectors_ - start);
        r = ReadGroup(i, last, inPlace ? bounce + placed * sectorBytes_ : bounce, inPlace);
        placed += groupSpan;
        i = last + 1;
    }
    return r;
}

// Job i's temporary or destination follows job i - 1's directly.
bool MOVER::PlacesFollow(u32 i) const {
    const MOVER_JOB& a = jobs_[i - 1];
    const MOVER_JOB& b = jobs_[i];
    auto follows = [this](u32 x, u32 y) { return x != 0 && y != 0 && u64{y} == u64{x} + unitSectors_; };
    return follows(a.destination, b.destination) || follows(a.temporary, b.temporary);
}

int MOVER::ReadGroup(u32 first, u32 last, u8* bounce, bool keep) {
    u32 start = jobs_[first].source;
    u32 span = static_cast<u32>(u64{jobs_[last].source} + unitSectors_ - start);
    // Read in place, even a lone unit or a gapless group goes to its place in
    // the buffer, next to the groups beside it.
    if (!keep && span <= unitSectors_) return ReadAlone(first, last);
    if (!keep && span == (last - first + 1) * unitSectors_ && InOneBlock(first, last)) {
        // No gap and the units side by side: straight into the buffer.
        if (KXRESULT r = kxFatRead(handle_, start, jobs_[first].memory, span)) return static_cast<int>(r);
        for (u32 i = first; i <= last; ++i) jobs_[i].source = 0;
        return 0;
    }
    if (KXRESULT r = kxFatRead(handle_, start, bounce, span)) {
        // The failing sector may lie in a gap that no job needs (a bad
        // cluster between two sources): only the units themselves decide.
        // Without a gap it lies in a unit, and reading again says no more.
        if (span == (last - first + 1) * unitSectors_) return static_cast<int>(r);
        return ReadAlone(first, last);
    }
    for (u32 i = first; i <= last; ++i) {
        u8* unit = bounce + u64{jobs_[i].source - start} * sectorBytes_;
        if (keep)
            jobs_[i].memory = unit;
        else
            std::memcpy(jobs_[i].memory, unit, unitBytes_);
        jobs_[i].source = 0;
    }
    if (keep) bounceHeld_ = true;
    return 0;
}

// Jobs whose data lies in the bounce buffer get back units of the job buffer,
// those the buffer's dealt-out units leave over, before the bounce buffer is
// read into again or given up.
void MOVER::ReleaseBounce() {
    if (!bounceHeld_) return;
    bounceHeld_ = false;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(buffer_);
    const std::uintptr_t to = from + u64{maxJobs_} * unitBytes_;
    auto slot = [&](const u8* m) -> u32 {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(m);
        return at >= from && at < to ? static_cast<u32>((at - from) / unitBytes_) : MOVER_MAX_JOBS;
    };
    bool taken[MOVER_MAX_JOBS] = {};
    for (u32 i = 0; i < maxJobs_; ++i)
        if (u32 k = slot(jobs_[i].memory); k < MOVER_MAX_JOBS) taken[k] = true;
    u32 free = 0;
    for (u32 i = 0; i < maxJobs_; ++i) {
        if (slot(jobs_[i].memory) < MOVER_MAX_JOBS) continue;
        while (free < maxJobs_ && taken[free]) ++free;
        if (free == maxJobs_) return;  // cannot be: every such job left a unit behind
        taken[free] = true;
        u8* unit = buffer_ + u64{free} * unitBytes_;
        std::memcpy(unit, jobs_[i].memory, unitBytes_);
        jobs_[i].memory = unit;
    }
}

int MOVER::ReadAlone(u32 first, u32 last) {
    for (u32 i = first; i <= last; ++i) {
        if (KXRESULT r = kxFatRead(handle_, jobs_[i].source, jobs_[i].memory, unitSectors_))
            return static_cast<int>(r);
        jobs_[i].source = 0;
    }
    return 0;
}

int MOVER::ExecuteTempWrite() { return WritePass(KEY_TEMPORARY); }

int MOVER::ExecuteWrite() { return WritePass(KEY_DESTINATION); }

int MOVER::WritePass(Key key) {
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetRange(0, 40);
    if (int r = Sort(key, scope)) return r;
    if (int r = scope.Update(100, 0)) return r;
    scope.SetRange(40, 100);

    u32 first = 0;
    while (first < count_ && KeyOf(jobs_[first], key) == 0) ++first;
    u32 total = (count_ - first) * unitSectors_;
    if (total == 0) return scope.Done();

    // Had only when a run's units lie apart in the buffer.
    u8* gather = nullptr;
    u32 gatherUnits = std::max<u32>(1, MOVER_GATHER_BYTES / unitBytes_);
    if (gatherUnits > count_ - first) gatherUnits = count_ - first;

    // Each run of contiguous places is its own request and nothing between
    // runs is written: a gap holds what the volume or a later job may have
    // changed since this batch read its sources.
    int r = 0;
    u32 written = 0;
    for (u32 j = first; j < count_ && r == 0;) {
        u32 last = RunEnd(j, key) - 1;
        if (last > j && !InOneBlock(j, last) && !gather &&
            !(gather = Scratch(&gather_, &gatherBytes_, gatherUnits * unitBytes_)))
            return KX_ERR_NO_MEMORY;
        r = WriteRun(key, j, last, gather, gatherUnits);
        written += (last - j + 1) * unitSectors_;
        if (r == 0) r = scope.Update(written, total);
        j = last + 1;
    }
    return r ? r : scope.Done();
}

u32 MOVER::RunEnd(u32 first, Key key) const {
    u32 last = first;
    while (last + 1 < count_ && Adjacent(last + 1, key)) ++last;
    return last + 1;
}

// One run of neighbouring places: one request when its units lie side by
// side in the buffer, else gathered into pieces of `gatherUnits` units.
int MOVER::WriteRun(Key key, u32 first, u32 last, u8* gather, u32 gatherUnits) {
    if (InOneBlock(first, last))
        return static_cast<int>(kxFatWrite(handle_, KeyOf(jobs_[first], key), jobs_[first].memory,
                                           (last - first + 1) * unitSectors_));
    for (u32 i = first; i <= last; i += gatherUnits) {
        u32 n = std::min(gatherUnits, last - i + 1);
        for (u32 k = 0; k < n; ++k) std::memcpy(gather + u64{k} * unitBytes_, jobs_[i + k].memory, unitBytes_);
        if (KXRESULT r = kxFatWrite(handle_, KeyOf(jobs_[i], key), gather, n * unitSectors_)) return static_cast<int>(r);
    }
    return 0;
}
