// Where a journal may lie, a run at a time: a room of a million sectors
// costs its runs and the sectors the change wrote, not its sectors.
#include <algorithm>

#include "core/recjournal.h"

void kxAddRoomRun(std::vector<RECREC_EXTENT>* room, u32 first, u32 count) {
    if (count == 0) return;
    if (!room->empty() && room->back().first + room->back().count == first) room->back().count += count;
    else room->push_back({first, count});
}

std::vector<RECREC_EXTENT> kxJournalRoom(const std::vector<RECREC_EXTENT>& candidates, const SECTOR_CAPTURE& cap,
                                         const std::function<bool(u32, u32*)>& usable) {
    // Disjoint, in order: the search below finds the run before s, and a
    // run inside a longer one must not hide the longer one's end.
    std::vector<std::pair<u32, u32>> sorted = cap.directRuns, direct;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [first, count] : sorted) {
        if (count == 0) continue;
        const u64 end = u64{first} + count;
        if (!direct.empty() && first <= u64{direct.back().first} + direct.back().second) {
            const u64 joined = std::max<u64>(end, u64{direct.back().first} + direct.back().second);
            direct.back().second = static_cast<u32>(std::min<u64>(joined - direct.back().first, 0xFFFFFFFFu));
        } else {
            direct.emplace_back(first, count);
        }
    }
    std::vector<RECREC_EXTENT> room;
    for (const RECREC_EXTENT& x : candidates) {
        const u32 stop = static_cast<u32>(std::min<u64>(u64{x.first} + x.count, 0xFFFFFFFFu));
        auto captured = cap.sectors.lower_bound(x.first);
        for (u32 s = x.first; s < stop;) {
            while (captured != cap.sectors.end() && captured->first < s) ++captured;
            if (captured != cap.sectors.end() && captured->first == s) {
                ++s;
                continue;
            }
            u32 upTo = stop;
            if (captured != cap.sectors.end()) upTo = std::min(upTo, captured->first);
            // The direct run holding s is skipped; the next one ends this run.
            auto next = std::upper_bound(direct.begin(), direct.end(), std::pair<u32, u32>{s, 0xFFFFFFFFu});
            if (next != direct.begin()) {
                const auto& [first, count] = *std::prev(next);
                if (u64{s} < u64{first} + count) {
                    s = static_cast<u32>(std::min<u64>(u64{first} + count, stop));
                    continue;
                }
            }
            if (next != direct.end()) upTo = std::min(upTo, next->first);
            const bool take = !usable || usable(s, &upTo);
            upTo = std::max(upTo, s + 1);
            if (take) kxAddRoomRun(&room, s, upTo - s);
            s = upTo;
        }
    }
    return room;
}
