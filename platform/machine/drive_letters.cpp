/*
 * Gives partitions their drive letters in passes: first the fixed letters, then from C: on the
 * first primary of each disk, then logical drives, then the primaries left over. One set of
 * handled partitions and one of used letters run through all passes, so no partition or letter is
 * given twice; containers and unrecognised types get none.
 */
#include "machine/drive_letters.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace machine {

std::vector<LetteredVolume> assign_drive_letters(const std::vector<DiskLayout>& fixed_disks,
                                                 const FixedLetters& fixed) {
    std::vector<LetteredVolume> out;
    std::set<char> used;
    std::set<PartitionRef> done;
    auto volume = [](const DiskLayout& d, const PartitionEntry& e, char letter) {
        return LetteredVolume{letter, d.disk, e.nt_number, e.start, e.sectors, e.type};
    };

    for (const DiskLayout& d : fixed_disks)
        for (const PartitionEntry& e : d.entries) {
            if (e.container || !is_recognised_type(e.type)) continue;
            auto it = fixed.find({d.disk, e.start});
            if (it == fixed.end()) continue;
            // Marked before its letter is checked: a partition whose fixed letter is out of range
            // or already used ends up with none, as the later passes skip it.
            done.insert(it->first);
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(it->second)));
            if (letter < 'A' || letter > 'Z' || !used.insert(letter).second) continue;
            out.push_back(volume(d, e, letter));
        }

    char next = 'C';
    auto give = [&](const DiskLayout& d, const PartitionEntry& e) {
        if (!done.insert({d.disk, e.start}).second) return;
        while (next <= 'Z' && used.count(next)) ++next;
        // Past Z the partition simply stays without a letter.
        if (next > 'Z') return;
        used.insert(next);
        out.push_back(volume(d, e, next));
    };
    auto eligible = [](const PartitionEntry& e, bool logical) {
        return !e.container && e.logical == logical && is_recognised_type(e.type);
    };

    for (const DiskLayout& d : fixed_disks)
        for (const PartitionEntry& e : d.entries)
            if (eligible(e, false)) {
                give(d, e);
                // The disk's turn ends even when this partition already had a fixed letter; its
                // other primaries wait for the last pass.
                break;
            }
    for (const DiskLayout& d : fixed_disks)
        for (const PartitionEntry& e : d.entries)
            if (eligible(e, true)) give(d, e);
    for (const DiskLayout& d : fixed_disks)
        for (const PartitionEntry& e : d.entries)
            if (eligible(e, false)) give(d, e);

    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
    return out;
}

}  // namespace machine
