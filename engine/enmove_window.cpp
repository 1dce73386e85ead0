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
