// BLOCK_TABLE: a sorted index of block descriptors that remembers its last
// two hits, so walking blocks in order costs no search.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/kxmem.h"
#include "fat/fat_blocks.h"

// Holds descriptors in one array sorted by block number, bounded by lowest and highest. AddEntry
// keeps the order and adjusts the remembered positions when descriptors shift; FindEntry tries
// those positions and their neighbours before it bisects. Pointers it hands out go stale once an
// insertion moves the entries.
BLOCK_TABLE::BLOCK_TABLE(u32 cap) {
    if (cap != 0 && kxGetMemory(cap * static_cast<u32>(sizeof(SYS_BLOCK_ENTRY)), &entries) == KX_OK) {
        capacity = cap;
        free = cap;
    }
}

BLOCK_TABLE::~BLOCK_TABLE() {
    for (u32 i = 0; i < count; ++i) {
        // Only data marked SBE_OWNED is the table's to free; other pointers lead into shared pages
        // or the caller's memory.
        if ((entries[i].flags & SBE_OWNED) && entries[i].data) kxFreeMemory(&entries[i].data);
    }
    if (entries) kxFreeMemory(&entries);
}

KXRESULT BLOCK_TABLE::AddEntry(const SYS_BLOCK_ENTRY* e) {
    if (free == 0) return FAT_ERR_TABLE_FULL;
    const u32 n = e->blockNumber;
    if (count == 0) {
        entries[0] = *e;
        current = previous = 0;
        highest = lowest = n;
    } else if (n > highest) {
        entries[count] = *e;
        previous = current;
        current = count;
        highest = n;
    } else {
        u32 at = 0;
        while (at < count && entries[at].blockNumber < n) ++at;
        // Since n is not above highest, the scan stops inside the array and this read is valid. A
        // duplicate leaves the table unchanged.
        if (entries[at].blockNumber == n) return FAT_ERR_BLOCK_PRESENT;
        std::memmove(entries + at + 1, entries + at, (count - at) * sizeof(SYS_BLOCK_ENTRY));
        entries[at] = *e;
        // The last hit may have moved up by one: with 2, 5, 9 and current on 5, inserting 4 at
        // position 1 puts 5 at 2, so previous becomes 2.
        previous = current >= at ? current + 1 : current;
        current = at;
        if (at == 0) lowest = n;
    }
    ++count;
    --free;
    return KX_OK;
}

KXRESULT BLOCK_TABLE::FindEntry(u32 n, SYS_BLOCK_ENTRY** out) {
    if (count == 0 || n < lowest || n > highest) return FAT_ERR_BLOCK_NOT_FOUND;
    auto hit = [&](u32 at) {
        *out = &entries[at];
        return KX_OK;
    };
    if (entries[current].blockNumber == n) return hit(current);
    if (entries[previous].blockNumber == n) {
        // Swapping keeps both positions, so a caller alternating between two blocks does not
        // search.
        std::swap(current, previous);
        return hit(current);
    }
    for (u32 at : {current + 1, current - 1}) {  // neighbours (current - 1 wraps past count at 0)
        if (at < count && entries[at].blockNumber == n) {
            previous = current;
            current = at;
            return hit(at);
        }
    }
    // Finds the first entry not below n: for 9 in 2, 5, 9, 12, hi drops to 2, then lo rises to 2.
    u32 lo = 0, hi = count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (entries[mid].blockNumber < n)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count && entries[lo].blockNumber == n) {
        previous = current;
        current = lo;
        return hit(lo);
    }
    return FAT_ERR_BLOCK_NOT_FOUND;
}
