// Cluster queries of a layout, answered by its FAT in memory.
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"

namespace {

// What the FAT's searches give for no match. As the largest u32 it also lies past any last
// cluster, which is why FirstFreeClust needs only one comparison.
constexpr u32 NONE = 0xFFFFFFFFu;

}  // namespace

// Searches from the hint up, then once more from cluster 2. With last 100, hint 90 and only
// cluster 5 free, the second search finds 5. Failure is 0 here, but NONE in FirstFreeClust.
u32 FAT_VARS::SelectFreeClust(u32 hint) {
    if (!fat) return 0;
    u32 last = GetLastClust();
    if (hint < 2) hint = 2;
    u32 c = hint <= last ? fat->GetNextFreeCluster(hint) : NONE;
    if (c == NONE || c > last) c = fat->GetNextFreeCluster(2);
    return c == NONE || c > last ? 0 : c;
}

u32 FAT_VARS::FirstFreeClust() {
    if (!fat) return NONE;
    u32 c = fat->GetNextFreeCluster(2);
    return c > GetLastClust() ? NONE : c;
}

// Clamping turns a range outside the data clusters into an empty one: 0..1 becomes 2..1 and is
// dropped.
void FAT_VARS::ReserveClusts(u32 a, u32 b) {
    if (!fat) return;
    if (a < 2) a = 2;
    if (b > GetLastClust()) b = GetLastClust();
    if (a <= b) fat->ReserveClusters(a, b);
}

void FAT_VARS::AllowClusts(u32 a, u32 b) {
    if (!fat) return;
    if (a < 2) a = 2;
    if (b > GetLastClust()) b = GetLastClust();
    if (a <= b) fat->FreeReservedClusters(a, b);
}

u32 FAT_VARS::CountUsedClusts(u32 a, u32 b) { return fat ? fat->CountUsedClusters(a, b) : 0; }
u32 FAT_VARS::CountUsedClusts() { return CountUsedClusts(2, GetLastClust()); }
u32 FAT_VARS::CountFreeClusts(u32 a, u32 b) { return fat ? fat->CountFreeClusters(a, b) : 0; }
u32 FAT_VARS::CountFreeClusts() { return CountFreeClusts(2, GetLastClust()); }

u32 FAT_VARS::CountBadClusts(u32 a, u32 b) {
    if (!fat || a > b) return 0;
    u32 n = 0;
    // The search includes its start, so it resumes one past each hit.
    for (u32 c = fat->GetNextBadCluster(a); c != NONE && c <= b; c = fat->GetNextBadCluster(c + 1)) ++n;
    return n;
}
u32 FAT_VARS::CountBadClusts() { return CountBadClusts(2, GetLastClust()); }

u32 FAT_VARS::GetNextClust(u32 c) { return fat ? fat->GetNextCluster(c) : 0; }
void FAT_VARS::SetNextClust(u32 c, u32 value) {
    if (fat) fat->SetNextCluster(c, value, 0);
}
u32 FAT_VARS::GetPrevClust(u32 c) { return fat ? fat->GetPrevCluster(c) : 0; }
