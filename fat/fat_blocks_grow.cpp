// FAT_BLOCKS: a new all-free FAT, and growing a FAT by free entries.
#include <cstring>
#include <initializer_list>

#include "core/kxmem.h"
#include "fat/fat_blocks.h"

// Builds or lengthens a FAT from free entries without storing zeros where it can avoid it.
// MakeNewFat adds blocks with no data, which the compress hook keeps as all-zero descriptors.
// IncreaseClusters first widens the maps and link records, then fills up the last block in the
// form it already has, and adds the remainder as further all-zero blocks. The store must be empty
// before MakeNewFat, which removes no old blocks.
KXRESULT FAT_BLOCKS::MakeNewFat(int loose) {
    if (entryCount == 0) return KX_OK;
    // Bits 0 and 1 keep the values the constructor gave them.
    if (entryCount > 2) {
        startMap->ClearRange(2, entryCount - 2);
        usedMap->ClearRange(2, entryCount - 2);
    }
    const u32 blocks = BlockCountFor(entryCount);
    KXRESULT r = ResetLinkCounts(entryCount);
    for (u32 bn = 0; r == KX_OK && bn < blocks; ++bn) {
        const u32 n = bn + 1 < blocks ? FAT_BLOCK_ENTRIES : entryCount - bn * FAT_BLOCK_ENTRIES;
        r = AddBlock(bn, nullptr, targetType, static_cast<u16>(n), 0, nullptr);
    }
    ForgetCaches();
    loaded = 1;
    highestBlock = 0;
    if (loose) startMapLoose = 1;
    return r;
}

KXRESULT FAT_BLOCKS::IncreaseClusters(u32 added) {
    if (added == 0) return KX_OK;
    // Added in 64 bits so that a large request cannot wrap past the limit; the 2 stands for
    // entries 0 and 1, which are not clusters.
    if (u64{entryCount} + added > FAT32_MAX_CLUSTS + 2) return KX_ERR_BAD_ARGUMENT;
    for (STATE_MAP* m : {startMap, usedMap, reservedMap}) {
        if (m->ExpandBitmap(added) != KX_OK) return KX_ERR_NO_MEMORY;
    }
    if (GrowLinks(entryCount + added) != KX_OK) return KX_ERR_NO_MEMORY;
    const u32 blocks = BlockCountFor(entryCount);
    SYS_BLOCK_ENTRY* last = nullptr;
    if (blockCount == 0 || FindBlock(blocks - 1, &last) != KX_OK) {
        entryCount += added;  // nothing held yet: MakeNewFat or ReadFat makes the blocks
        return KX_OK;
    }
    // The last block's data may be replaced below, and a cached run would then point into freed or
    // outdated memory.
    ForgetCaches();

    // The last block is filled up first.
    u32 room = FAT_BLOCK_ENTRIES - last->entries;
    u32 fill = added < room ? added : room;
    // An all-zero last block takes neither branch: it has no data, and its larger entry count
    // alone makes the new entries free.
    if (fill && (last->flags & SBE_RUN_LIST)) {
        FAT_RUN* runs = static_cast<FAT_RUN*>(last->data);
        FAT_RUN& tail = runs[last->runs - 1];
        // A free run at the end just grows longer; after a link or mark a new free run is needed.
        if (tail.first == 0) {
            tail.length = static_cast<u16>(tail.length + fill);
        } else {
            if ((last->runs + 1u) * sizeof(FAT_RUN) > last->dataSize) {
                FAT_RUN* grown = nullptr;
                // The spare 80 bytes let later growth append runs in place. From then on dataSize
                // is the room and runs tells how much of it is used.
                u32 bytes = last->runs * static_cast<u32>(sizeof(FAT_RUN)) + 80;
                if (kxGetMemory(bytes, &grown) != KX_OK) return KX_ERR_NO_MEMORY;
                std::memcpy(grown, runs, last->runs * sizeof(FAT_RUN));
                // Only an earlier enlarged copy is freed here; data lying in a shared page goes
                // when the page does.
                if (last->flags & SBE_OWNED) kxFreeMemory(&last->data);
                last->data = runs = grown;
                last->dataSize = static_cast<u16>(bytes);
                last->flags |= SBE_OWNED;
            }
            // The new run starts at the old entry count, so this must come before entries is
            // raised.
            runs[last->runs] = FAT_RUN{last->entries, static_cast<u16>(fill), 0};
            ++last->runs;
        }
    } else if (fill && (last->flags & SBE_WHOLE)) {
        const u32 bytes = (last->entries + fill) * 4;
        if (bytes > last->dataSize) {
            u32* grown = nullptr;
            // Allocates a full block at once, zeroed, so later growth of this block takes the
            // other branch and needs no new memory.
            if (kxGetMemory(FAT_BLOCK_ENTRIES * 4, &grown) != KX_OK) return KX_ERR_NO_MEMORY;
            std::memset(grown, 0, FAT_BLOCK_ENTRIES * 4);
            std::memcpy(grown, last->data, last->entries * 4u);
            if (last->flags & SBE_OWNED) kxFreeMemory(&last->data);
            last->data = grown;
            last->dataSize = static_cast<u16>(FAT_BLOCK_ENTRIES * 4);
            last->flags |= SBE_OWNED;
        } else {
            std::memset(static_cast<u32*>(last->data) + last->entries, 0, fill * 4u);
        }
    }
    last->entries = static_cast<u16>(last->entries + fill);
    last->freeEntries += static_cast<s32>(fill);
    entryCount += fill;

    KXRESULT r = KX_OK;
    for (u32 bn = blocks; r == KX_OK && fill < added; ++bn) {
        // fill counts the entries placed so far. If the last block had room for 100 and a block
        // plus 150 were added, this makes one full block and one of 50.
        const u32 n = added - fill < FAT_BLOCK_ENTRIES ? added - fill : FAT_BLOCK_ENTRIES;
        r = AddBlock(bn, nullptr, sourceType, static_cast<u16>(n), 0, nullptr);
        if (r == KX_OK) {
            fill += n;
            // Raised only after the block is in, so on failure entryCount covers just the blocks
            // held.
            entryCount += n;
        }
    }
    ForgetCaches();
    return r;
}
