/*
 * Checks a disk's partition entries against the disk's size, their own tables, the extended
 * partition and each other, and gives one line of text per problem. The entries are only read,
 * never corrected, and one entry can earn several lines. Problems of single entries come first, in
 * layout order, then the overlapping pairs. The machine-wide form runs the same check on each
 * present disk that has a layout and puts the disk's number in front.
 */
#include "machine/layout_check.h"

#include "machine/machine.h"

namespace machine {
namespace {

std::string what(const PartitionEntry& e) {
    std::string kind = e.container ? (e.logical ? "link" : "extended partition") : (e.logical ? "logical drive" : "partition");
    return "the " + kind + " at " + std::to_string(e.start);
}

}  // namespace

std::vector<std::string> layout_problems(const DiskLayout& layout, std::uint64_t sector_count) {
    std::vector<std::string> out;
    const std::string disk_end = " the end of the disk (" + std::to_string(sector_count) + " sectors)";
    const PartitionEntry* extended = nullptr;
    // The first primary container is the one that later containers and all logical entries are
    // measured against.
    for (const PartitionEntry& e : layout.entries)
        if (!e.logical && e.container && !extended) extended = &e;

    for (const PartitionEntry& e : layout.entries) {
        const std::uint64_t end = e.start + e.sectors;  // both below 2^33: no overflow
        // Either message implies the other's condition or excludes it, so only one is given: an
        // entry that begins past the end is not also said to end there.
        if (e.start >= sector_count) out.push_back(what(e) + " begins past" + disk_end);
        else if (end > sector_count) out.push_back(what(e) + " ends at sector " + std::to_string(end) + ", past" + disk_end);
        if (e.sectors == 0) out.push_back(what(e) + " has no sectors");
        // A primary's table is sector 0, so a primary fails this only when it starts at 0.
        if (e.start <= e.table_sector) out.push_back(what(e) + " begins at or before its table at sector " +
                                                     std::to_string(e.table_sector));
        if (!e.logical && e.container && extended && &e != extended)
            out.push_back(what(e) + " is a second one: only the one at " + std::to_string(extended->start) +
                          " is followed");
        // Links are held to this as well as drives. Without an extended partition there is nothing
        // to compare with.
        if (e.logical && extended && (e.start < extended->start || end > extended->start + extended->sectors))
            out.push_back(what(e) + " lies outside the extended partition at " + std::to_string(extended->start));
    }
    // Containers hold drives by design; two drives over one sector do not.
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const PartitionEntry& a = layout.entries[i];
        if (a.container || a.sectors == 0) continue;
        // Starting at i + 1 names each pair once and never compares an entry with itself.
        for (std::size_t j = i + 1; j < layout.entries.size(); ++j) {
            const PartitionEntry& b = layout.entries[j];
            if (b.container || b.sectors == 0) continue;
            // The ends are exclusive: 63 with 16065 sectors ends at 16128 and overlaps a partition
            // at 16065, while one that ends at 16065 does not.
            if (a.start < b.start + b.sectors && b.start < a.start + a.sectors)
                out.push_back(what(a) + " and " + what(b) + " overlap");
        }
    }
    return out;
}

std::vector<std::string> machine_layout_problems(const Machine& m) {
    std::vector<std::string> out;
    for (const auto& d : m.disks()) {
        const DiskLayout* l = d->present() ? m.layout(d->number()) : nullptr;
        if (!l) continue;
        for (const std::string& p : layout_problems(*l, d->sector_count()))
            out.push_back("disk" + std::to_string(d->number()) + ": " + p);
    }
    return out;
}

}  // namespace machine
