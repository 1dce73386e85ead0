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
    std::vector<std::pair<u32, u32>> direct = cap.directRuns;
    std::sort(direct.begin(), direct.end());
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
