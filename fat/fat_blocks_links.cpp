// FAT_BLOCKS: the links into every cluster. Their count keeps the
// chain-start map exact; beside it the clusters that link to each one are
// kept XOR-ed together, which is the predecessor itself whenever exactly one
// links, so a chain's predecessor costs no search of the FAT. A search is
// left for clusters that several entries name (while a chain is relinked,
// or in a damaged FAT) and for a FAT held without the index to save memory.
#include <cstring>

#include "core/kxmem.h"
#include "fat/fat_blocks.h"

KXRESULT FAT_BLOCKS::ResetLinkCounts(u32 entries) {
    // Arrays no link has touched since they were cleared for as many
    // entries are kept: a FAT read right after construction clears them once.
    if (linksClean && linkCounts && linkEntries == entries && (prevOf || useRunLists || entries == 0)) return KX_OK;
    FreeLinks();
    const u32 bytes = entries / 4 + 1;
    if (kxGetZeroedMemory(bytes, &linkCounts) != KX_OK) return KX_ERR_NO_MEMORY;
    // Four bytes an entry, as much again as the FAT: left out when memory is
    // short enough for run lists.
    if (!useRunLists && entries != 0) kxGetZeroedMemory(entries * 4, &prevOf);
    linkEntries = entries;
    linksClean = true;
    return KX_OK;
}

KXRESULT FAT_BLOCKS::GrowLinks(u32 entries) {
    const u32 bytes = entries / 4 + 1, oldBytes = entryCount / 4 + 1;
    u8* counts = nullptr;
    if (kxGetMemory(bytes, &counts) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memset(counts, 0, bytes);
    if (linkCounts) std::memcpy(counts, linkCounts, oldBytes < bytes ? oldBytes : bytes);
    u32* prev = nullptr;
    if (prevOf && kxGetMemory(entries * 4, &prev) == KX_OK) {
        std::memset(prev, 0, entries * 4u);
        std::memcpy(prev, prevOf, (entryCount < entries ? entryCount : entries) * 4u);
    }
    FreeLinks();
    linkCounts = counts;
    prevOf = prev;
    linkEntries = entries;
    return KX_OK;
}

void FAT_BLOCKS::FreeLinks() {
    linksClean = false;
    linkEntries = 0;
    if (linkCounts) kxFreeMemory(&linkCounts);
    if (prevOf) kxFreeMemory(&prevOf);
}

// Entries from cluster 2 on that hold `target`, counted up to `most`.
u32 FAT_BLOCKS::CountLinksTo(u32 target, u32 most) {
    u32 found = 0;
    const u32 blocks = BlockCountFor(entryCount);
    for (u32 bn = 0; bn < blocks && bn <= highestBlock && found < most; ++bn) {
        SYS_BLOCK_ENTRY* e = Lookup(bn);
        if (!e || (e->flags & SBE_ALL_ZERO) || target < e->lowValue || target > e->highValue) continue;
        for (u32 i = bn ? 0 : 2; i < e->entries && found < most; ++i) found += EntryOf(e, i) == target;
    }
    return found;
}

u32 FAT_BLOCKS::GetPrevCluster(u32 c) {
    if (!loaded || c == 0 || c >= entryCount) return 0;
    if (!startMapLoose && (usedMap->IsClear(c) || startMap->IsSet(c))) return 0;
    const u32 links = LinksTo(c);
    u32 p = 0;
    if (links == 1 && prevOf) return prevOf[c];
    if (links != 0 || !prevOf) p = SearchPrevCluster(c);
    if (p == 0) startMap->Set(c);  // nothing links to it: it starts a chain
    return p;
}

u32 FAT_BLOCKS::GetPrevCluster(u32 c, u32 either) {
    if (!loaded || !prevOf || c == 0 || c >= entryCount || either < 2 || either >= entryCount || LinksTo(c) != 2)
        return GetPrevCluster(c);
    if (!startMapLoose && (usedMap->IsClear(c) || startMap->IsSet(c))) return 0;
    // The two predecessors XOR-ed together, less the one known.
    const u32 other = prevOf[c] ^ either;
    if (other < 2 || other >= entryCount || other == either || GetNextCluster(either) != c || GetNextCluster(other) != c)
        return GetPrevCluster(c);
    // The one the search meets first: c's block, then those below it from
    // the nearest down, then those above it.
    const u32 own = c / FAT_BLOCK_ENTRIES;
    auto order = [own](u32 x) {
        const u32 b = x / FAT_BLOCK_ENTRIES;
        const u64 rank = b == own ? 0 : b < own ? own - b : b;
        return rank * FAT_BLOCK_ENTRIES + x % FAT_BLOCK_ENTRIES;
    };
    return order(either) < order(other) ? either : other;
}

u32 FAT_BLOCKS::SearchPrevCluster(u32 c) {
    const u32 own = c / FAT_BLOCK_ENTRIES, blocks = BlockCountFor(entryCount);
    const u32 top = blocks - 1 < highestBlock ? blocks - 1 : highestBlock;
    auto search = [&](u32 bn) -> u32 {
        SYS_BLOCK_ENTRY* e = Lookup(bn);
        if (!e || (e->flags & SBE_ALL_ZERO) || c < e->lowValue || c > e->highValue) return 0;
        const u32 base = bn * FAT_BLOCK_ENTRIES;
        if (e->flags & SBE_WHOLE) {
            const u32* v = static_cast<const u32*>(e->data);
            for (u32 i = 0; i < e->entries; ++i)
                if (v[i] == c && base + i >= 2) return base + i;
            return 0;
        }
        if (e->flags & SBE_RUN_LIST) {
            const FAT_RUN* runs = static_cast<const FAT_RUN*>(e->data);
            for (u32 i = 0; i < e->runs; ++i) {
                const FAT_RUN& r = runs[i];
                if (r.first == 0 || r.first >= FAT_MARK_FIRST || c < r.first || c - r.first >= r.length) continue;
                const u32 from = base + r.start + (c - r.first);
                if (from >= 2) {
                    lastRun = const_cast<FAT_RUN*>(&r);
                    return from;
                }
            }
        }
        return 0;
    };
    if (own <= top) {
        if (u32 p = search(own)) return p;
    }
    for (u32 bn = own < top ? own : top + 1; bn-- > 0;) {
        if (bn == own) continue;
        if (u32 p = search(bn)) return p;
    }
    for (u32 bn = own + 1; bn <= top; ++bn) {
        if (u32 p = search(bn)) return p;
    }
    return 0;
}
