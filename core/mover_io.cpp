// The three transfer passes of MOVER.
#include <cstring>

#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/mover.h"
#include "core/progress.h"

int MOVER::ExecuteRead() {
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetRange(0, 25);
    // Nothing has been read yet: only the addresses move.
    if (int r = Sort(KEY_SOURCE, false, nullptr, scope)) return r;
    if (int r = scope.Update(100, 0)) return r;
    scope.SetRange(25, 100);

    u32 first = 0;
    while (first < count_ && jobs_[first].source == 0) ++first;
    if (first == count_) return scope.Done();

    bool contiguous = true;
    for (u32 i = first + 1; i < count_ && contiguous; ++i)
        contiguous = u64{jobs_[i].source} == u64{jobs_[i - 1].source} + unitSectors_;
    if (contiguous) {
        // The slots are consecutive, so one read fills all of them.
        if (KXRESULT r = kxFatRead(handle_, jobs_[first].source, jobs_[first].memory, (count_ - first) * unitSectors_))
            return static_cast<int>(r);
        for (u32 i = first; i < count_; ++i) jobs_[i].source = 0;
        return scope.Done();
    }
    if (int r = ReadGroups(first)) return r;
    return scope.Done();
}

// Nearby sources are read together through a bounce buffer of at most half
// the available memory; the gaps between them are read through.
int MOVER::ReadGroups(u32 first) {
    u64 span = u64{jobs_[count_ - 1].source} + unitSectors_ - jobs_[first].source;
    u64 cap = kxQueryCoreAvail() / 2 / sectorBytes_;
    u32 bounceSectors = static_cast<u32>(span < cap ? span : cap);
    u8* bounce = nullptr;
    if (bounceSectors == 0 || kxGetMemory(bounceSectors * sectorBytes_, &bounce) != KX_OK) return KX_ERR_NO_MEMORY;

    int r = 0;
    for (u32 i = first; i < count_ && r == 0;) {
        u64 start = jobs_[i].source;
        u32 last = i;
        while (last + 1 < count_) {
            u64 next = jobs_[last + 1].source;
            if (next > u64{jobs_[last].source} + unitSectors_ + MOVER_READ_GAP) break;
            if (next + unitSectors_ - start > bounceSectors) break;
            ++last;
        }
        r = ReadGroup(i, last, bounce);
        i = last + 1;
    }
    kxFreeMemory(&bounce);
    return r;
}

int MOVER::ReadGroup(u32 first, u32 last, u8* bounce) {
    u32 start = jobs_[first].source;
    u32 span = static_cast<u32>(u64{jobs_[last].source} + unitSectors_ - start);
    if (span <= unitSectors_) return ReadAlone(first, last);
    if (kxFatRead(handle_, start, bounce, span) != KX_OK) {
        // The failing sector may lie in a gap that no job needs (a bad
        // cluster between two sources): only the units themselves decide.
        return ReadAlone(first, last);
    }
    for (u32 i = first; i <= last; ++i) {
        std::memcpy(jobs_[i].memory, bounce + u64{jobs_[i].source - start} * sectorBytes_, unitBytes_);
        jobs_[i].source = 0;
    }
    return 0;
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
    u8* scratch = nullptr;
    if (count_ > 1 && kxGetMemory(unitBytes_, &scratch) != KX_OK) return KX_ERR_NO_MEMORY;
    int sorted = Sort(key, true, scratch, scope);
    if (scratch) kxFreeMemory(&scratch);
    if (sorted) return sorted;
    if (int r = scope.Update(100, 0)) return r;
    scope.SetRange(40, 100);

    u32 first = 0;
    while (first < count_ && KeyOf(jobs_[first], key) == 0) ++first;
    u32 total = (count_ - first) * unitSectors_;
    if (total == 0) return scope.Done();

    u32 written = 0;
    for (u32 i = first; i < count_;) {
        u32 last = i;
        while (last + 1 < count_ && u64{KeyOf(jobs_[last + 1], key)} == u64{KeyOf(jobs_[last], key)} + unitSectors_)
            ++last;
        u32 sectors = (last - i + 1) * unitSectors_;
        if (KXRESULT r = kxFatWrite(handle_, KeyOf(jobs_[i], key), jobs_[i].memory, sectors))
            return static_cast<int>(r);
        written += sectors;
        if (int r = scope.Update(written, total)) return r;
        i = last + 1;
    }
    return scope.Done();
}
