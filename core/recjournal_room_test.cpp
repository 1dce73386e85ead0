// The room a journal may take: the free runs without what the change wrote,
// in place or straight to the disk, and without what the caller refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/recjournal.h"

namespace {

using Runs = std::vector<RECREC_EXTENT>;

// Each run gives "first+count" and a space, so {10, 10} reads "10+10 ". An empty list gives an
// empty string, which is what the case with nothing free expects.
std::string Text(const Runs& runs) {
    std::string s;
    for (const RECREC_EXTENT& r : runs) s += std::to_string(r.first) + "+" + std::to_string(r.count) + " ";
    return s;
}

TEST(JournalRoom, KeepsWhatTheChangeLeavesAlone) {
    struct Case {
        const char* name;
        Runs candidates;
        std::vector<u32> captured;
        // First sector and count, passed on in the order listed, so a case can hand them over
        // unsorted, overlapping or with a count of zero.
        std::vector<std::pair<u32, u32>> direct;
        bool evenSixteens;  // only the 16-sector blocks from an even block on
        std::string room;
    };
    // Take the direct runs in any order: 40+20 and 10+5 cover 40 to 59 and 10 to 14, and sector 3
    // is captured. Of 0 to 49 that leaves 0 to 2, 4 to 9 and 15 to 39, hence "0+3 4+6 15+25 ".
    const Case cases[] = {
        {"untouched runs, neighbours joined", {{10, 5}, {15, 5}, {30, 2}}, {}, {}, false, "10+10 30+2 "},
        {"captured sectors cut runs", {{10, 10}}, {10, 12, 13, 19}, {}, false, "11+1 14+5 "},
        {"captured sectors outside every run", {{100, 4}}, {5, 99, 104, 900}, {}, false, "100+4 "},
        {"direct runs cut runs, in any order", {{0, 50}}, {3}, {{40, 20}, {10, 5}}, false, "0+3 4+6 15+25 "},
        {"a direct run over a whole run", {{10, 5}, {20, 5}}, {}, {{8, 10}}, false, "20+5 "},
        {"a direct run inside a longer one", {{20, 10}, {55, 100}}, {}, {{0, 100}, {50, 10}}, false, "100+55 "},
        {"direct runs overlapping", {{0, 40}}, {}, {{5, 10}, {12, 10}, {30, 0}}, false, "0+5 22+18 "},
        {"the caller's refusals, a block at a time", {{0, 64}}, {20}, {}, true, "0+16 32+16 "},
        {"a run ending at the last sector", {{0xFFFFFFF0u, 16}}, {0xFFFFFFF8u}, {}, false,
         "4294967280+8 4294967289+6 "},
        {"nothing free", {}, {1, 2}, {{0, 9}}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SECTOR_CAPTURE cap;
        // kxJournalRoom looks only at the keys; the zero bytes are filler.
        for (u32 s : c.captured) cap.sectors[s].assign(512, 0);
        cap.directRuns = c.direct;
        std::function<bool(u32, u32*)> usable;
        if (c.evenSixteens)
            usable = [](u32 s, u32* upTo) {
                *upTo = std::min(*upTo, (s / 16 + 1) * 16);
                // The answer holds only up to the block's end, so the search asks again there: 0
                // to 15 is taken, 16 to 31 refused, 32 to 47 taken, 48 to 63 refused.
                return s / 16 % 2 == 0;
            };
        EXPECT_EQ(Text(kxJournalRoom(c.candidates, cap, usable)), c.room);
    }
}

}  // namespace
