/*
 * Keeps a partition's size, and the start sector that goes with it, inside limits the caller
 * gives. A requested size is clamped, rounded to a cylinder end and stored; while the right edge
 * is the anchor, the start is then recomputed from the fixed end. The calls have an order: Init
 * first, then SetLeftEdgeLimits, whose end and start bounds AnchorRightEdge turns into size
 * limits.
 */
#include "core/kxpartedit.h"
#include "core/limits.h"

PARTITION_LIMITS::~PARTITION_LIMITS() = default;

void PARTITION_LIMITS::Init(partition_info_tag* pi, u32 minSize, u32 maxSize, u32 sizeNow) {
    partition = pi;
    minimumSize = minSize;
    maximumSize = maxSize;
    initialSize = size = sizeNow;
    initialStart = start = pi ? pi->startSector : 0;
}

void PARTITION_LIMITS::InitLimitsForBatch(u32 startNow, u32 sizeNow) {
    start = startNow;
    size = sizeNow;
}

void PARTITION_LIMITS::SetLeftEdgeLimits(u32 left, u32 right) {
    initialEnd = initialStart + initialSize;
    lowestStart = start - left;
    highestStart = start + right;
}

void PARTITION_LIMITS::AnchorLeftEdge() { anchor = LIMITS_ANCHOR_LEFT; }

void PARTITION_LIMITS::AnchorNone() { anchor = LIMITS_ANCHOR_NONE; }

void PARTITION_LIMITS::AnchorRightEdge() {
    anchor = LIMITS_ANCHOR_RIGHT;
    // The end is fixed, so the furthest start gives the smallest size: end 15000 with starts 9000
    // to 12000 allows 3000 to 6000 sectors.
    minimumSize = initialEnd - highestStart;
    maximumSize = initialEnd - lowestStart;
}

u32 PARTITION_LIMITS::GetMaxSize() { return maximumSize; }

u32 PARTITION_LIMITS::GetMinSize() { return minimumSize; }

u32 PARTITION_LIMITS::GetSize() { return size; }

u32 PARTITION_LIMITS::HaveParmsChanged() { return size != initialSize ? 1 : 0; }

// Rounding after the clamp must not undo it: past the maximum the partition
// would overlap its neighbour, under the minimum the data would not fit.
u32 PARTITION_LIMITS::FitSize(u32 value, u32 mode) const {
    u32 v = value > maximumSize ? maximumSize : value;
    if (v < minimumSize) v = minimumSize;
    if (!partition || partition->cylinderSize == 0) return v;
    u32 base = partition->toNextCylinder, unit = partition->cylinderSize;
    u32 r = kxRoundSize(base, unit, v, mode);
    if (r > maximumSize) r = kxRoundSize(base, unit, v, ROUND_DOWN);
    if (r < minimumSize) r = kxRoundSize(base, unit, v, ROUND_UP);
    // With no cylinder end inside the limits, the clamped size is kept unrounded.
    return r < minimumSize || r > maximumSize ? v : r;
}

void PARTITION_LIMITS::StoreSize(u32 value) {
    size = value;
    if (anchor == LIMITS_ANCHOR_RIGHT) start = initialEnd - size;
}

void PARTITION_LIMITS::SetSize(u32 value) { StoreSize(FitSize(value, ROUND_NEAREST)); }
