#include <algorithm>

#include "core/statemap.h"
#include "engine/enmove.h"

// Forward windows climb from the lowest used block, backward ones (a move up
// onto its own extent) come down from the highest: either way no block is
// written over source data that has not been read yet.
u32 FindNextWindow(u32 previousStart, u32 flags, STATE_MAP* map, u32 blocks, u32 bufferBlocks, u32 cursor,
                   u32* count) {
    *count = 0;
    if (!map || bufferBlocks == 0 || blocks == 0) return 0;
    const bool forward = (flags & MOVE_DOWN) || !(flags & MOVE_OVERLAP);
    if (forward) {
        u32 start = map->GetNextSet(cursor);
        if (start == STATE_MAP_NONE || start >= blocks) return 0;
        // Onto its own extent a window spans no more than the buffer holds,
        // as a backward one does: its end stays clear of the data after it.
        u32 last = blocks - 1;
        if ((flags & MOVE_OVERLAP) && u64{start} + bufferBlocks - 1 < last) last = start + bufferBlocks - 1;
        *count = map->GetSetCount(start, last, bufferBlocks);
        if (*count > bufferBlocks) *count = bufferBlocks;
        return start;
    }
    if (previousStart > blocks) previousStart = blocks;
    u32 end = map->GetPrevSet(previousStart);
    if (end == STATE_MAP_NONE) return 0;
    u32 start = end < bufferBlocks ? 0 : end - bufferBlocks + 1;
    *count = map->GetSetCount(start, end, bufferBlocks);
    if (*count > bufferBlocks) *count = bufferBlocks;
    return start;
}

// The blocks of a window go to target + block * blockSize; the sectors there
// belong to the old place at that offset plus or minus the distance. Only
// used blocks hold data the engine's start would read again.
bool WindowNeedsRecord(const STATE_MAP* map, u32 blocks, u32 blockSize, u32 flags, u32 distance, u32 count,
                       u32 recorded, u32 first, u32 end) {
    if (!map || !(flags & MOVE_OVERLAP) || blockSize == 0 || first >= end) return false;
    if (blocks > map->GetSize()) blocks = map->GetSize();
    if (recorded > count) recorded = count;
    const u64 from = u64{first} * blockSize, to = u64{end} * blockSize;
    // The old place's sectors, counted from its start, that the window writes
    // over and that are not yet moved by the record's count.
    u64 lo, hi;
    if (flags & MOVE_DOWN) {
        if (to <= distance) return false;
        lo = std::max<u64>(from > distance ? from - distance : 0, recorded);
        hi = std::min<u64>(to - distance, count);
    } else {
        lo = from + distance;
        hi = std::min<u64>(to + distance, u64{count} - recorded);
    }
    if (lo >= hi) return false;
    const u64 firstBlock = lo / blockSize;
    const u64 lastBlock = std::min<u64>((hi + blockSize - 1) / blockSize, blocks);
    if (firstBlock >= lastBlock) return false;
    return map->GetSetCount(static_cast<u32>(firstBlock), static_cast<u32>(lastBlock - 1), 1) > 0;
}
