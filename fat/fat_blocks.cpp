// FAT_BLOCKS: construction, lookups and the two block hooks that turn a
// block of 32-bit entries into its kept form and back into disk form.
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"

namespace {

// Holds a FAT as blocks of 32-bit entries, each kept as nothing when all free, as a run list when
// memory is short, or whole. CompressBlockData picks the form as a block is added and, in the same
// pass, fills the start and used maps, the link records and the block's figures. EntryOf reads one
// entry from whichever form was kept, and DecompressBlockData packs a block to the width of the
// target FAT type. SearchBlock and FindRun share a cached block and run, which must change
// together.
constexpr u32 RUN_MIN_ENTRIES = 100;  // smaller blocks are never worth a run list

// Returns null if either the object or its bits cannot be allocated, so a map that exists is also
// initialised.
STATE_MAP* NewMap(u32 bits, int setAll) {
    STATE_MAP* m = new (std::nothrow) STATE_MAP;
    if (m && m->Init(bits, setAll) != KX_OK) {
        delete m;
        m = nullptr;
    }
    return m;
}

// The value run r continues with v: a link run whose next value is v.
bool Continues(u32 last, u32 v) { return last < FAT_MARK_FIRST && v == last + 1; }

}  // namespace

FAT_BLOCKS::FAT_BLOCKS(u16 fatType, u32 n) : entryCount(n), sourceType(fatType), targetType(fatType) {
    SetBlockSize(FAT_BLOCK_ENTRIES * 4);
    // Run lists are chosen when less than 8 bytes per entry are available: for 1,000,000 entries,
    // below 8,000,000 bytes.
    if (u64{kxQueryCoreAvail()} < u64{n} * 8) {
        dprintf("FAT_BLOCKS() - Using run lists to conserve memory.\n");
        useRunLists = 1;
    }
    startMap = NewMap(n, 1);
    usedMap = NewMap(n, 0);
    reservedMap = NewMap(n, 0);
    // Every cluster begins as a possible chain start, and CompressBlockData strikes out the free
    // and bad ones. Entries 0 and 1 are no clusters: they are not starts and read as used.
    if (startMap) startMap->ClearRange(0, 2);
    if (usedMap) usedMap->SetRange(0, 2);
    ResetLinkCounts(n);
}

FAT_BLOCKS::~FAT_BLOCKS() {
    DestroyBlocks();
    FreeLinks();
    delete startMap;
    delete usedMap;
    delete reservedMap;
}

u32 FAT_BLOCKS::FatSectors(u16 fatType) const { return FatSectsForEntries(entryCount, fatType); }

SYS_BLOCK_ENTRY* FAT_BLOCKS::SearchBlock(u32 bn) {
    SYS_BLOCK_ENTRY* e = nullptr;
    if (FindBlock(bn, &e) != KX_OK) return nullptr;
    lastBlock = e;
    // The cached run belongs to the block cached before; FindRun would otherwise take it for a run
    // of this one.
    lastRun = nullptr;
    return e;
}

FAT_RUN* FAT_BLOCKS::FindRun(SYS_BLOCK_ENTRY* e, u32 index) {
    FAT_RUN* runs = static_cast<FAT_RUN*>(e->data);
    auto holds = [&](const FAT_RUN* r) { return index >= r->start && index < u32{r->start} + r->length; };
    if (e == lastBlock && lastRun && holds(lastRun)) return lastRun;
    // lo ends as the number of runs starting at or before index. With starts 0, 2, 5 and index 4
    // it ends at 2, so run 1 is the candidate, and holds then checks that it reaches that far.
    u32 lo = 0, hi = e->runs;
    while (lo < hi) {  // the last run starting at or before index
        u32 mid = lo + (hi - lo) / 2;
        if (runs[mid].start <= index)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0 || !holds(&runs[lo - 1])) return nullptr;
    // Cached only for lastBlock, because the cached run is tried only when that same block is
    // asked for.
    if (e == lastBlock) lastRun = &runs[lo - 1];
    return &runs[lo - 1];
}

u32 FAT_BLOCKS::EntryOf(SYS_BLOCK_ENTRY* e, u32 index) {
    if (index >= e->entries || (e->flags & SBE_ALL_ZERO) || !e->data) return 0;
    if (e->flags & SBE_WHOLE) return static_cast<const u32*>(e->data)[index];
    if (e->flags & SBE_RUN_LIST) {
        const FAT_RUN* r = FindRun(e, index);
        // A run with first 0 is free throughout and must not count upwards. A link run does: start
        // 2, first 5 gives 7 at index 4.
        return !r || r->first == 0 ? 0 : r->first + (index - r->start);
    }
    return 0;
}

// Works on the caller's buffer, which a run list overwrites. Returns 1 if the block was reduced
// and 0 if it stays whole; the flags tell the readers which form they have.
int FAT_BLOCKS::CompressBlockData(SYS_BLOCK_ENTRY* e) {
    e->lowValue = e->highValue = 0;
    e->freeEntries = 0;
    e->runs = e->badEntries = 0;
    const u32 base = e->blockNumber * FAT_BLOCK_ENTRIES;
    u32* v = static_cast<u32*>(e->data);
    bool zero = true;
    for (u32 i = 0; v && zero && i < e->entries; ++i) zero = v[i] == 0;
    if (zero) {
        e->flags |= SBE_ALL_ZERO;
        e->data = nullptr;
        e->dataSize = 0;
        e->freeEntries = e->entries;
        // Block 0 begins at cluster 2 here: with 10 entries, the 8 start bits from 2 to 9 are
        // cleared.
        const u32 from = base < 2 ? 2 : base, end = base + e->entries;
        if (startMap && end > from) startMap->ClearRange(from, end - from);
        return 1;
    }
    // Reached only by blocks with a nonzero entry, so all-free blocks do not raise highestBlock.
    if (e->blockNumber > highestBlock) highestBlock = e->blockNumber;
    e->dataSize = static_cast<u16>(e->entries * 4);

    // The maps and the block's figures come from the entries whatever form
    // the block takes. Entries 0 and 1 hold the media byte and flags, never
    // links, and stay out of the maps.
    for (u32 i = 0; i < e->entries; ++i) {
        const u32 x = v[i], c = base + i;
        if (x == 0) {
            ++e->freeEntries;
            if (c >= 2) startMap->Clear(c);
            continue;
        }
        if (x < FAT_MARK_FIRST) {
            // lowValue is the smallest link, or the first mark while no link has been seen: a
            // mark, then 9, then 4 leaves 4. highValue takes links only and stays 0 without one.
            if (e->lowValue == 0 || e->lowValue >= FAT_MARK_FIRST || x < e->lowValue) e->lowValue = x;
            if (x > e->highValue) e->highValue = x;
        } else if (e->lowValue == 0) {
            e->lowValue = x;
        }
        if (FatIsBad(x)) ++e->badEntries;
        if (c < 2) continue;
        usedMap->Set(c);
        // A bad cluster stays marked used, so it does not look free, but it begins no chain.
        if (FatIsBad(x)) startMap->Clear(c);
        if (IsLink(x)) Linked(c, x);
    }

    if (useRunLists && e->entries > RUN_MIN_ENTRIES) {
        const u32 limit = e->dataSize / 2 - 8;  // a run list must save half the room
        FAT_RUN* work = nullptr;
        // The runs are built apart because v is still being read; writing them over it at once
        // could destroy entries not yet encoded. If they do not fit, the entries are intact for
        // the whole form.
        if (kxGetMemory(e->dataSize / 2, &work) == KX_OK) {
            u32 runs = 0, i = 0;
            bool fits = true;
            while (i < e->entries && fits) {
                if ((runs + 1) * sizeof(FAT_RUN) > limit) {
                    fits = false;
                    break;
                }
                u32 j = i + 1;
                if (v[i] == 0)
                    while (j < e->entries && v[j] == 0) ++j;
                else
                    while (j < e->entries && Continues(v[j - 1], v[j])) ++j;
                // The values 0, 0, 5, 6, 7, mark give three runs: start 0 length 2 first 0, start
                // 2 length 3 first 5, and the mark alone, as marks do not continue.
                work[runs++] = FAT_RUN{static_cast<u16>(i), static_cast<u16>(j - i), v[i]};
                i = j;
            }
            if (fits) {
                std::memcpy(e->data, work, runs * sizeof(FAT_RUN));
                e->dataSize = static_cast<u16>(runs * sizeof(FAT_RUN));
                e->runs = static_cast<u16>(runs);
                e->flags |= SBE_RUN_LIST;
            }
            kxFreeMemory(&work);
            if (fits) return 1;
        }
    }
    e->flags |= SBE_WHOLE;
    return 0;
}

int FAT_BLOCKS::DecompressBlockData(SYS_BLOCK_ENTRY* e, void* buffer, u32 length) {
    if (SYSTEM_BLOCKS::DecompressBlockData(e, buffer, length)) return 1;
    // Returning 0 makes GetBlockData copy the stored bytes as they are.
    if (!(e->flags & (SBE_WHOLE | SBE_RUN_LIST))) return 0;
    u8* out = static_cast<u8*>(buffer);
    const u32* whole = (e->flags & SBE_WHOLE) ? static_cast<const u32*>(e->data) : nullptr;
    if (whole && targetType != FAT_TYPE_12 && targetType != FAT_TYPE_16) {
        // Every FAT write passes here: the common form without a call per entry.
        const u32 n = e->entries < length / 4 ? e->entries : length / 4;
        // Only the low 28 bits belong to a FAT32 entry. With 100 entries and a 512-byte buffer,
        // 400 bytes are written and the other 112 cleared.
        for (u32 i = 0; i < n; ++i) kxPutLe32(out + i * 4, whole[i] & 0x0FFFFFFF);
        std::memset(out + n * 4, 0, length - n * 4);
        return 1;
    }
    // The 12-bit case ORs into bytes already in the buffer, so it must start from zeros.
    std::memset(out, 0, length);
    // Entries are packed only as far as the buffer reaches.
    for (u32 i = 0; i < e->entries; ++i) {
        const u32 x = whole ? whole[i] : EntryOf(e, i);
        switch (targetType) {
            case FAT_TYPE_12: {
                // Two entries share three bytes, the even one in the low 12 bits of its word and
                // the odd one in the high 12. 0x123 and 0x456 become 23 61 45: the second word
                // starts at byte 1 and keeps the 1 already there.
                const u32 at = i * 3 / 2;
                if (at + 1 >= length) return 1;
                u16 w = static_cast<u16>(out[at] | (out[at + 1] << 8));
                w = (i & 1) ? static_cast<u16>(w | ((x & 0xFFF) << 4)) : static_cast<u16>(w | (x & 0xFFF));
                out[at] = static_cast<u8>(w);
                out[at + 1] = static_cast<u8>(w >> 8);
                break;
            }
            case FAT_TYPE_16:
                if (i * 2 + 1 >= length) return 1;
                // The cut to 16 bits also narrows marks: 0x0FFFFFFF comes out as 0xFFFF.
                out[i * 2] = static_cast<u8>(x);
                out[i * 2 + 1] = static_cast<u8>(x >> 8);
                break;
            default: {
                if (i * 4 + 3 >= length) return 1;
                kxPutLe32(out + i * 4, x & 0x0FFFFFFF);
                break;
            }
        }
    }
    return 1;
}
