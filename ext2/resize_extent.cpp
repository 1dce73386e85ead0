// Runs of old numbers and their new places, found again by an
// interpolation search over the runs sorted by old number.
#include <algorithm>
#include <new>

#include "resize.h"

namespace {
constexpr u32 DEFAULT_SIZE = 50;
constexpr u32 GROW_BY = 100;
}  // namespace

errcode_t kx_create_extent_table(kx_extent_table** out, u32 sizeHint) {
    *out = new (std::nothrow) kx_extent_table;
    if (!*out) return EXT2_ET_NO_MEMORY;
    try {
        (*out)->list.reserve(sizeHint ? sizeHint : DEFAULT_SIZE);
    } catch (const std::bad_alloc&) {
        delete *out;
        *out = nullptr;
        return EXT2_ET_NO_MEMORY;
    }
    return 0;
}

void kx_free_extent_table(kx_extent_table* table) { delete table; }

// A pair that carries on the last run in both numbers only lengthens it: after {100, 500, 1} the
// pair 101, 501 gives {100, 500, 2}, while 101, 700 starts a run of its own. Earlier runs are not
// looked at.
errcode_t kx_add_extent_entry(kx_extent_table* table, u32 oldLoc, u32 newLoc) {
    auto& list = table->list;
    if (!list.empty()) {
        kx_extent_entry& last = list.back();
        // The sums are taken in 64 bits, so that a run ending at 0xFFFFFFFF does not wrap and seem
        // to go on at 0.
        if (u64{last.old_loc} + last.size == oldLoc && u64{last.new_loc} + last.size == newLoc) {
            ++last.size;
            return 0;
        }
        if (oldLoc < last.old_loc) table->sorted = false;
    }
    try {
        if (list.size() == list.capacity()) list.reserve(list.size() + GROW_BY);
        list.push_back({oldLoc, newLoc, 1});
    } catch (const std::bad_alloc&) {
        return EXT2_ET_NO_MEMORY;
    }
    return 0;
}

// A result of 0 means that no run holds oldLoc, so 0 cannot serve as a new place. The first call
// after an unordered add sorts the list in place, which also changes the order kx_iterate_extent
// gives.
u32 kx_extent_translate(kx_extent_table* table, u32 oldLoc) {
    auto& list = table->list;
    if (!table->sorted) {
        std::sort(list.begin(), list.end(),
                  [](const kx_extent_entry& a, const kx_extent_entry& b) { return a.old_loc < b.old_loc; });
        table->sorted = true;
    }
    if (list.empty()) return 0;
    std::size_t low = 0, high = list.size() - 1;
    while (low <= high) {
        std::size_t probe = low;
        if (low != high) {
            const double lo = list[low].old_loc, hi = list[high].old_loc;
            double range = 0;
            if (oldLoc < lo) range = 0;
            else if (oldLoc > hi) range = 1;
            else if (hi > lo) range = (oldLoc - lo) / (hi - lo);
            // With runs of 10 starting at 100, 200 and 500, a search for 200 gets range 0.25 and
            // probes index 0; low becomes 1, range becomes 0 and index 1 holds it.
            probe = low + static_cast<std::size_t>(range * static_cast<double>(high - low));
        }
        const kx_extent_entry& e = list[probe];
        if (oldLoc >= e.old_loc && oldLoc - e.old_loc < e.size) return e.new_loc + (oldLoc - e.old_loc);
        // Each probe leaves it out, so the search always narrows.
        if (oldLoc < e.old_loc) {
            // high is unsigned: probe - 1 would wrap to a huge index here.
            if (probe == 0) return 0;
            high = probe - 1;
        } else {
            low = probe + 1;
        }
    }
    return 0;
}

// A null pointer for any of the three outputs rewinds the cursor instead; a size of 0 marks the
// end.
void kx_iterate_extent(kx_extent_table* table, u32* oldLoc, u32* newLoc, u32* size) {
    if (!oldLoc || !newLoc || !size) {
        table->cursor = 0;
        return;
    }
    if (table->cursor >= table->list.size()) {
        *oldLoc = *newLoc = *size = 0;
        return;
    }
    const kx_extent_entry& e = table->list[table->cursor++];
    *oldLoc = e.old_loc;
    *newLoc = e.new_loc;
    *size = e.size;
}
