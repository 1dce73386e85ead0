/*
 * Carries partition numbers over from an old disk layout to a changed one. Entries with the same
 * start and length keep their number; the others wait until all matches are known and then take
 * the lowest free ones.
 */
#include "machine/partition_table.h"

#include <set>

namespace machine {

void keep_partition_numbers(const DiskLayout& before, DiskLayout& after) {
    std::set<int> taken;
    std::vector<PartitionEntry*> fresh;
    std::set<const PartitionEntry*> matched;
    for (PartitionEntry& e : after.entries) {
        if (e.container || e.nt_number == 0) continue;
        const PartitionEntry* same = nullptr;
        for (const PartitionEntry& b : before.entries)
            if (!b.container && b.nt_number != 0 && b.start == e.start && b.sectors == e.sectors &&
                !matched.count(&b) && !taken.count(b.nt_number)) {
                same = &b;
                break;
            }
        if (same) {
            matched.insert(same);
            taken.insert(same->nt_number);
            e.nt_number = same->nt_number;
        } else {
            fresh.push_back(&e);
        }
    }
    int next = 1;
    // If 1 and 3 were kept, the first new partition gets 2 and the next 4.
    for (PartitionEntry* e : fresh) {
        while (taken.count(next)) ++next;
        e->nt_number = next;
        taken.insert(next);
    }
}

}  // namespace machine
