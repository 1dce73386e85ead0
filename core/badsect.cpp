/*
 * Keeps a growing array of bad sector numbers and fills it by reading a range of sectors through
 * an open partition handle. TestSects reads in large chunks and falls back to single sectors only
 * where a chunk fails, handing each failing sector to AddSectToList. Adding keeps the order of
 * arrival and allows duplicates, while MergeBadSects skips sectors already listed and then sorts.
 * The capacity is counted in bytes but the count in entries of four bytes, so each comparison of
 * the two multiplies by 4.
 */
#include "core/badsect.h"

#include <cstdlib>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/progress.h"

namespace {

constexpr u32 GROWTH_BYTES = 2048;
constexpr u32 CHUNK_SECTORS = 254;

// Read failures that say nothing about the sectors: the test cannot go on.
bool endsTest(KXRESULT r) {
    switch (r) {
    case 6:
    case 40:
    case 41:
    case 44:
    case 53:
    case 56:
        return true;
    default:
        return false;
    }
}

// Compares instead of subtracting: a difference of two u32 values can be too large for the int
// that qsort expects.
int compare(const void* a, const void* b) {
    u32 x = *static_cast<const u32*>(a);
    u32 y = *static_cast<const u32*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

BAD_SECT_LIST::~BAD_SECT_LIST() {
    if (sects_) kxFreeMemory(&sects_);
}

int BAD_SECT_LIST::Grow(u32 newCapacity) {
    u32* bigger = nullptr;
    // The old array is released only after the new one is there, so a failure leaves the list as
    // it was.
    if (kxGetMemory(newCapacity, &bigger) != KX_OK) return KX_ERR_NO_MEMORY;
    if (sects_) {
        std::memcpy(bigger, sects_, u64{count_} * 4);
        kxFreeMemory(&sects_);
    }
    sects_ = bigger;
    capacity_ = newCapacity;
    return 0;
}

int BAD_SECT_LIST::AddSectToList(u32 sector) {
    dprintf("Found bad sector number %d\r\n", static_cast<int>(sector));
    // With 2048 bytes, 512 entries fit; the next needs 513 * 4 = 2052, and the array grows to
    // 4096.
    if ((u64{count_} + 1) * 4 > capacity_) {
        u64 grown = u64{capacity_} + GROWTH_BYTES;
        if (grown > 0xFFFFFFFFu) return KX_ERR_NO_MEMORY;
        if (int r = Grow(static_cast<u32>(grown))) return r;
    }
    sects_[count_++] = sector;
    return 0;
}

int BAD_SECT_LIST::AddRange(u32 start, u32 count) {
    // A range past the last sector number would wrap to sector 0.
    if (u64{start} + count > u64{0xFFFFFFFFu} + 1) return KX_ERR_BAD_ARGUMENT;
    // Sectors added before a failure stay in the list.
    for (u32 i = 0; i < count; ++i) {
        if (int r = AddSectToList(start + i)) return r;
    }
    return 0;
}

int BAD_SECT_LIST::IsSectInBadList(u32 sector) const {
    for (u32 i = 0; i < count_; ++i) {
        if (sects_[i] == sector) return 1;
    }
    return 0;
}

int BAD_SECT_LIST::MergeBadSects(const BAD_SECT_LIST* other) {
    if (!other || other->count_ == 0) return 0;
    const u32 theirs = other->count_;
    // Makes room for all of the other list at once, even if some turn out to be duplicates, so the
    // loop below need not grow the array again.
    if ((u64{count_} + theirs) * 4 > capacity_) {
        u64 grown = u64{capacity_} + u64{theirs} * 4 + GROWTH_BYTES;
        if (grown > 0xFFFFFFFFu) return KX_ERR_NO_MEMORY;
        if (int r = Grow(static_cast<u32>(grown))) return r;
    }
    for (u32 i = 0; i < theirs; ++i) {
        u32 s = other->sects_[i];
        if (!IsSectInBadList(s)) {
            if (int r = AddSectToList(s)) return r;
        }
    }
    SortBadSects();
    return 0;
}

void BAD_SECT_LIST::SortBadSects() {
    if (count_ >= 2) std::qsort(sects_, count_, sizeof *sects_, compare);
}

// A maxBad of 0 acts like 1: both stop at the first bad sector. Sectors found before an error or a
// cancel stay in the list.
int BAD_SECT_LIST::TestSects(u32 handle, u32 start, u32 count, u32 textId, u32 maxBad) {
    dprintf("Testing %lu sectors starting at sector %lu\n", static_cast<unsigned long>(count),
            static_cast<unsigned long>(start));
    if (count == 0) return 0;

    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(textId);
    u8* buffer = nullptr;
    if (kxGetMemory(CHUNK_SECTORS * SECTOR_SIZE, &buffer) != KX_OK) return KX_ERR_NO_MEMORY;

    int result = 0;
    u32 tested = 0;
    // No percentage can be 101, so the first pass always reports its 0 %.
    u32 shown = 101;
    while (tested < count && result == 0) {
        // The product is taken in 64 bits, since tested * 100 overflows 32 bits from about 43
        // million sectors on.
        u32 percent = static_cast<u32>(u64{tested} * 100 / count);
        if (percent != shown) {
            shown = percent;
            if ((result = scope.Update(percent, 0)) != 0) break;
        }
        u32 chunk = count - tested < CHUNK_SECTORS ? count - tested : CHUNK_SECTORS;
        KXRESULT r = kxLogRead(handle, start, buffer, chunk);
        // Checked before the search by single sectors, which would otherwise list good sectors as
        // bad when, say, the drive is not ready.
        if (endsTest(r)) {
            result = static_cast<int>(r);
            break;
        }
        if (r != KX_OK) {
            // Find the sectors that fail; each one found counts against maxBad.
            for (u32 i = 0; i < chunk && result == 0; ++i) {
                if (kxLogRead(handle, start + i, buffer, 1) == KX_OK) continue;
                result = AddSectToList(start + i);
                if (result != 0) break;
                // The guard keeps a maxBad of 0 from wrapping to the largest u32, which would lift
                // the limit.
                if (maxBad != 0) --maxBad;
                if (maxBad == 0) result = static_cast<int>(KX_ERR_TOO_MANY_BAD_SECTORS);
            }
        }
        start += chunk;
        tested += chunk;
    }
    // Completion is reported only when the whole range was tested; an error or a cancel keeps its
    // own code.
    if (result == 0) result = scope.Done();
    kxFreeMemory(&buffer);
    return result;
}
