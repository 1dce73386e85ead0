// FAT_BLOCKS: chain lookups and the bit-map questions.
#include <bit>

#include "core/bitcount.h"
#include "fat/fat_blocks.h"

namespace {

constexpr u32 NONE = 0xFFFFFFFFu;

// Bits set in `map` and clear in `other` over first .. last (inclusive).
u32 CountSetAndClear(const STATE_MAP* map, const STATE_MAP* other, u32 first, u32 last) {
    const u32* a = map->GetBits();
    const u32* b = other->GetBits();
    u32 n = 0;
    // For 5 .. 40 the first word keeps bits 5 to 31 and the second bits 0 to 8, 27 + 9 = 36
    // positions in all. When `last` is bit 31 the whole word counts, and the mask is skipped
    // because shifting by 32 is undefined.
    for (u32 w = first / 32; w <= last / 32; ++w) {
        u32 bits = a[w] & ~b[w];
        if (w == first / 32) bits &= ~0u << (first % 32);
        if (w == last / 32 && last % 32 != 31) bits &= (1u << (last % 32 + 1)) - 1;
        n += kxBitCount(bits);
    }
    return n;
}

}  // namespace

u32 FAT_BLOCKS::LookUpNextCluster(u32 c) {
    if (!loaded || c >= entryCount) return 0;
    const u32 bn = c / FAT_BLOCK_ENTRIES;
    // Blocks above highestBlock hold nothing but zeros, so they need no lookup.
    if (bn > highestBlock) return 0;
    SYS_BLOCK_ENTRY* e = Lookup(bn);
    if (!e) return 0;
    const u32 index = c % FAT_BLOCK_ENTRIES;
    const bool plain = (e->flags & (SBE_WHOLE | SBE_ALL_ZERO | SBE_RUN_LIST)) == SBE_WHOLE && e->data && index < e->entries;
    const u32 v = plain ? static_cast<const u32*>(e->data)[index] : EntryOf(e, index);
    // SetNextCluster trims marks to 28 bits; here they get the top bits back, so 0x0FFFFFFF is
    // returned as 0xFFFFFFFF.
    return v >= FAT_MARK_FIRST ? v | 0xF0000000u : v;
}

u32 FAT_BLOCKS::GetNextFreeCluster(u32 c) {
    // The two maps take turns: a free but reserved cluster moves the search to the end of the
    // reserved stretch, where use is checked again.
    while (c < entryCount) {
        c = usedMap->GetNextClear(c);
        if (c == NONE || c >= entryCount) return NONE;
        if (!reservedMap->IsSet(c)) return c;
        c = reservedMap->GetNextClear(c);
        if (c == NONE) return NONE;
    }
    return NONE;
}

u32 FAT_BLOCKS::GetFreeRunEnd(u32 c) {
    // The result is the first cluster past the run, and never more than entryCount.
    if (c >= entryCount) return entryCount;
    u32 end = usedMap->GetNextSet(c);
    if (end == NONE || end > entryCount) end = entryCount;
    // The reserved map is searched only up to the next used entry: a
    // reserved range far ahead would make every short run a long search.
    if (end > c && reservedMap->GetSetCount(c, end - 1, 1) > 0) end = reservedMap->GetNextSet(c);
    return end;
}

u32 FAT_BLOCKS::GetNextStartingCluster(u32 c) {
    if (c >= entryCount) return NONE;
    return startMap->GetNextSet(c);
}

void FAT_BLOCKS::ReserveClusters(u32 a, u32 b) {
    if (a <= b) reservedMap->SetRange(a, b - a + 1);
}

void FAT_BLOCKS::FreeReservedClusters(u32 a, u32 b) {
    if (a <= b) reservedMap->ClearRange(a, b - a + 1);
}

u32 FAT_BLOCKS::GetNextBadCluster(u32 c) {
    if (!loaded || c >= entryCount) return NONE;
    const u32 blocks = BlockCountFor(entryCount);
    for (u32 bn = c / FAT_BLOCK_ENTRIES; bn <= highestBlock && bn < blocks; ++bn) {
        SYS_BLOCK_ENTRY* e = Lookup(bn);
        if (!e || e->badEntries == 0) continue;
        const u32 base = bn * FAT_BLOCK_ENTRIES;
        // Only the block containing c is entered midway; later ones are searched from their first
        // entry.
        for (u32 i = c > base ? c - base : 0; i < e->entries; ++i) {
            if (FatIsBad(GetNextCluster(base + i))) return base + i;
        }
    }
    return NONE;
}

u32 FAT_BLOCKS::CountUsedClusters(u32 a, u32 b) {
    if (b >= entryCount) b = entryCount - 1;
    if (a > b) return 0;
    return usedMap->GetSetCount(a, b, NONE);
}

u32 FAT_BLOCKS::CountFreeClusters(u32 a, u32 b) {
    if (b >= entryCount) b = entryCount - 1;
    if (a > b) return 0;
    // Reserved clusters are taken off only if unused, as the used ones are not in the clear count.
    // With 100 clear and 10 reserved, 4 of them used, 94 are free.
    return usedMap->GetClearCount(a, b, NONE) - CountSetAndClear(reservedMap, usedMap, a, b);
}

u32 FAT_BLOCKS::CountClustChains() {
    // The test for zero keeps entryCount - 1 from wrapping.
    return entryCount ? startMap->GetSetCount(0, entryCount - 1, NONE) : 0;
}
