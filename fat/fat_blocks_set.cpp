// FAT_BLOCKS::SetNextCluster and the edits of the three block forms.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"

namespace {

constexpr u32 RUN_LIST_GROWTH = 80;  // bytes a new or regrown run list gets beyond its runs

// A mark never continues a run, so neighbouring end-of-chain entries stay in runs of their own.
bool Continues(u32 last, u32 v) { return last < FAT_MARK_FIRST && v == last + 1; }

// Whether run b can be folded into run a before it.
bool CanJoin(const FAT_RUN& a, const FAT_RUN& b) {
    // Runs of zeros join only each other. Otherwise a run counts upwards from `first`: start 4,
    // length 3, first 50 holds 50, 51, 52 and can take in a following run that begins with 53.
    if (a.first == 0 || b.first == 0) return a.first == 0 && b.first == 0;
    return Continues(a.first + (a.length - 1u), b.first);
}

}  // namespace

void FAT_BLOCKS::SetNextCluster(u32 c, u32 value, int markStart) {
    if (!loaded) {
        dprintf("SetNextCluster - FAT not in memory\n");
        return;
    }
    // Marks are held in 28 bits, so 0xFFFFFFF7 is stored as 0x0FFFFFF7. LookUpNextCluster widens
    // them again.
    if (value > 0x0FFFFFF6) value &= 0x0FFFFFFF;
    if (c >= entryCount) {
        dprintf("SetNextCluster - Attempting to set cluster %d ValidClusters = %d\n", static_cast<int>(c),
                static_cast<int>(entryCount));
        return;
    }
    const u32 bn = c / FAT_BLOCK_ENTRIES, idx = c % FAT_BLOCK_ENTRIES;
    SYS_BLOCK_ENTRY* e = Lookup(bn);
    if (!e) {
        dprintf("SetNextCluster - Can't locate block %d\n", static_cast<int>(bn));
        return;
    }
    if (idx >= e->entries) {
        dprintf("SetNextCluster - Block %d has only %d clusters\n", static_cast<int>(bn), e->entries);
        return;
    }
    // An entry of a plain array is read and written without a call.
    const bool plain = (e->flags & (SBE_WHOLE | SBE_ALL_ZERO | SBE_RUN_LIST)) == SBE_WHOLE && e->data;
    const u32 old = plain ? static_cast<const u32*>(e->data)[idx] : EntryOf(e, idx);
    // Leaving here keeps the block unflagged, so storing the same value causes no disk write.
    if (old == value) return;
    bool set;
    if (plain) {
        static_cast<u32*>(e->data)[idx] = value;
        set = true;
    } else if (e->flags & SBE_ALL_ZERO)
        set = SetClusterInAllZeroBlock(e, idx, e->entries, value);
    else if (e->flags & SBE_RUN_LIST)
        set = SetClusterInRunListBlock(e, idx, value);
    else {
        static_cast<u32*>(e->data)[idx] = value;
        set = true;
    }
    // If the edit failed, the counts, the maps and the changed flag must stay as they were, since
    // the entry still has its old value.
    if (!set) return;

    if (old == 0) --e->freeEntries;
    if (value == 0) ++e->freeEntries;
    if (FatIsBad(old)) --e->badEntries;
    if (FatIsBad(value)) ++e->badEntries;
    // The bounds let predecessor searches skip blocks that can't hold a target. They only widen
    // here, so they may be too generous after a link is removed but don't exclude one that is
    // present. A mark serves as lowValue only until the first real link replaces it.
    if (value != 0 && value < FAT_MARK_FIRST) {
        if (e->lowValue == 0 || e->lowValue >= FAT_MARK_FIRST || value < e->lowValue) e->lowValue = value;
        if (value > e->highValue) e->highValue = value;
    } else if (value != 0 && e->lowValue == 0) {
        e->lowValue = value;
    }
    e->flags |= SBE_CHANGED;
    if (value != 0 && bn > highestBlock) highestBlock = bn;

    // Entries 0 and 1 are no clusters, so they take no part in links or maps. For the others, a
    // cluster starts a chain when it is used, not bad and no entry links to it.
    if (c >= 2) {
        if (IsLink(old)) Unlinked(c, old);
        if (IsLink(value)) Linked(c, value);
        if (value == 0)
            usedMap->Clear(c);
        else
            usedMap->Set(c);
        if (value == 0 || FatIsBad(value) || LinksTo(c) != 0)
            startMap->Clear(c);
        else
            startMap->Set(c);
    }
    // This has to come last: it drops the block's storage and resets the counts and bounds updated
    // above.
    if (e->freeEntries >= static_cast<s32>(e->entries)) MakeAllZero(e);
}

void FAT_BLOCKS::MakeAllZero(SYS_BLOCK_ENTRY* e) {
    // Memory is released only if the block owns it; other data is merely let go of.
    if ((e->flags & SBE_OWNED) && e->data) kxFreeMemory(&e->data);
    e->data = nullptr;
    e->dataSize = 0;
    e->flags = static_cast<u16>((e->flags | SBE_ALL_ZERO) & ~(SBE_OWNED | SBE_WHOLE | SBE_RUN_LIST));
    e->runs = 0;
    e->lowValue = e->highValue = 0;
    e->badEntries = 0;
    e->freeEntries = e->entries;
    // lastRun may point into the run list just given up, so it must not outlive it. The other
    // edits that replace or rewrite a block's data do the same.
    if (lastBlock == e) lastRun = nullptr;
    if (e->blockNumber != highestBlock) return;
    highestBlock = 0;
    // Walks down to the nearest block with a used entry: from block 5 it tries 4, 3, 2 and 1. If
    // none has one, highestBlock stays 0.
    for (u32 k = e->blockNumber; k-- > 1;) {
        SYS_BLOCK_ENTRY* lower = nullptr;
        if (FindBlock(k, &lower) == KX_OK && !(lower->flags & SBE_ALL_ZERO)) {
            highestBlock = k;
            break;
        }
    }
}

bool FAT_BLOCKS::SetClusterInAllZeroBlock(SYS_BLOCK_ENTRY* e, u32 index, u32 entries, u32 value) {
    if (value == 0) return false;
    if (useRunLists) {
        FAT_RUN* runs = nullptr;
        if (kxGetMemory(RUN_LIST_GROWTH, &runs) != KX_OK) {
            dprintf("SetClusterInAllZeroBlock: Out of Memory\n");
            return false;
        }
        u32 n = 0;
        // Setting entry 5 of 1024 to 9 gives three runs: 5 zeros from 0, the value 9 at 5, and
        // 1018 zeros from 6. At either edge of the block the empty run is left out, because a run
        // must cover at least one entry.
        if (index > 0) runs[n++] = FAT_RUN{0, static_cast<u16>(index), 0};
        runs[n++] = FAT_RUN{static_cast<u16>(index), 1, value};
        if (index + 1 < entries) runs[n++] = FAT_RUN{static_cast<u16>(index + 1), static_cast<u16>(entries - index - 1), 0};
        e->data = runs;
        e->runs = static_cast<u16>(n);
        e->dataSize = RUN_LIST_GROWTH;
        e->flags = static_cast<u16>((e->flags & ~SBE_ALL_ZERO) | SBE_RUN_LIST | SBE_OWNED);
    } else {
        u32* all = nullptr;
        if (kxGetMemory(entries * 4, &all) != KX_OK) {
            dprintf("SetClusterInAllZeroBlock: Out of Memory\n");
            return false;
        }
        std::memset(all, 0, entries * 4);
        all[index] = value;
        e->data = all;
        e->dataSize = static_cast<u16>(entries * 4);
        e->flags = static_cast<u16>((e->flags & ~SBE_ALL_ZERO) | SBE_WHOLE | SBE_OWNED);
    }
    if (lastBlock == e) lastRun = nullptr;
    return true;
}

bool FAT_BLOCKS::SetClusterInRunListBlock(SYS_BLOCK_ENTRY* e, u32 index, u32 value) {
    FAT_RUN* runs = static_cast<FAT_RUN*>(e->data);
    FAT_RUN* hit = FindRun(e, index);
    if (!hit) {
        dprintf("SetClusterInRunListBlock - Run list too short\n");
        return false;
    }
    const u32 k = static_cast<u32>(hit - runs), n = e->runs;
    const FAT_RUN r = *hit;

    // The run is cut around the entry; the new one-entry run can only join
    // a neighbouring run when it sits at an edge of the old one.
    FAT_RUN out[FAT_BLOCK_ENTRIES + 2];
    u32 m = 0;
    for (u32 i = 0; i < k; ++i) out[m++] = runs[i];
    if (index > r.start) out[m++] = FAT_RUN{r.start, static_cast<u16>(index - r.start), r.first};
    FAT_RUN mid{static_cast<u16>(index), 1, value};
    if (m > 0 && CanJoin(out[m - 1], mid)) {
        ++out[m - 1].length;
    } else {
        out[m++] = mid;
    }
    const u32 end = u32{r.start} + r.length;
    // The tail keeps its old values. If start 10, length 5, first 100 gets a 7 at entry 12, the
    // result is 100, 101, then 7, then a run from 13 whose first is 100 + 3 = 103.
    if (index + 1 < end) {
        u32 first = r.first ? r.first + (index + 1 - r.start) : 0;
        out[m++] = FAT_RUN{static_cast<u16>(index + 1), static_cast<u16>(end - index - 1), first};
    }
    u32 next = k + 1;
    // Filling a gap can merge three runs into one: with 20 to 23 in entries 0 to 3 and 25 to 27 in
    // entries 5 to 7, storing 24 in entry 4 first lengthens the left run and then takes in the
    // right one.
    if (index + 1 == end && next < n && CanJoin(out[m - 1], runs[next])) {
        out[m - 1].length = static_cast<u16>(out[m - 1].length + runs[next].length);
        ++next;
    }
    for (u32 i = next; i < n; ++i) out[m++] = runs[i];

    if (m * sizeof(FAT_RUN) > e->dataSize) {
        FAT_RUN* grown = nullptr;
        // Sized from the old count, which suffices since the spare bytes hold more than the two
        // runs an edit can add. They also spare the next few edits an allocation.
        u32 bytes = n * static_cast<u32>(sizeof(FAT_RUN)) + RUN_LIST_GROWTH;
        if (kxGetMemory(bytes, &grown) != KX_OK) {
            dprintf("SetClusterInRunListBlock: Out of Memory\n");
            return false;
        }
        if (e->flags & SBE_OWNED) kxFreeMemory(&e->data);
        e->data = runs = grown;
        e->dataSize = static_cast<u16>(bytes);
        e->flags |= SBE_OWNED;
    }
    std::memcpy(runs, out, m * sizeof(FAT_RUN));
    e->runs = static_cast<u16>(m);
    if (lastBlock == e) lastRun = nullptr;
    return true;
}
