// The FAT choices of a planned edit: which cluster sizes a size allows,
// FAT12 or FAT16 by cluster count, and the root directory in steps of
// whole sectors or clusters.
#include <algorithm>

#include "fat/fat_layout.h"
#include "vmodel/vdrive.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"


namespace {

// Keeps the planned cluster size, FAT kind and root entry count in step with the planned partition
// size. Load copies the size tables; after that the start, end, size and type setters let the base
// class place the partition first, and FitClusterSize then picks a cluster size for the result,
// with FitKind settling FAT12 or FAT16 before it. SetClusterSize works the other way round: it
// holds the cluster size and bends the partition size to that row. The tables share one index,
// where slot i stands for bytesPerSector shifted left by i and a zero bound marks an unusable
// slot.
u32 SmallestNonZero(const u32* t) {
    u32 best = 0;
    for (u32 i = 0; i < 8; ++i)
        if (t[i] && (!best || t[i] < best)) best = t[i];
    return best;
}

u32 LargestNonZero(const u32* t) {
    u32 best = 0;
    for (u32 i = 0; i < 8; ++i) best = std::max(best, t[i]);
    return best;
}

}  // namespace

void VFatLimits::Load(const VFatTables& t, u32 clusterSize, u32, u32 bps, u32 inUse, u32 roots, u32 firstData,
                      u32 reserved) {
    tables = t;
    initialClusterBytes = clusterBytes = clusterSize;
    chosenClusterBytes = 0;
    bytesPerSector = bps ? bps : 512;
    clusterIndex = ClusterSizeIndex(clusterSize);
    initialRootEntries = rootEntries = requestedRootEntries = roots;
    rootEntriesInUse = inUse;
    firstDataSector = firstData;
    reservedSectors = reserved;
    if (auto* fat = dynamic_cast<VFatFileSystem*>(view)) initialFatKind = fatKind = previousFatKind = fat->fatKind;
    // Slot 7 is 128 sectors per cluster, 64 KB with 512-byte sectors. It is emptied here so that
    // the Compute and FitClusterSize calls below no longer see it.
    if (!VAllow64KClusters()) tables.fat16Min[7] = tables.fat16Max[7] = tables.fat32Min[7] = tables.fat32Max[7] = 0;
    Compute();
    initialSize = size;
    if (mode != VLIM_PLAN_FULL) {
        for (u32 i = 0; i < 8; ++i) {
            tables.fat16Max[i] = std::min(tables.fat16Max[i], maximumSize);
            tables.fat32Max[i] = std::min(tables.fat32Max[i], maximumSize);
            // A row whose capped maximum falls below its minimum is emptied on both sides: with a
            // minimum of 500000 and maximumSize 400000 the row becomes 0 and 0.
            if (tables.fat16Max[i] < tables.fat16Min[i]) tables.fat16Min[i] = tables.fat16Max[i] = 0;
            if (tables.fat32Max[i] < tables.fat32Min[i]) tables.fat32Min[i] = tables.fat32Max[i] = 0;
        }
    }
    FitClusterSize();
    // The fit may have replaced the cluster size the partition came with. It is put back and
    // marked as chosen, so later fits prefer it while its row encloses the size.
    if (clusterBytes != initialClusterBytes && initialClusterBytes) {
        clusterBytes = chosenClusterBytes = initialClusterBytes;
        clusterIndex = ClusterSizeIndex(clusterBytes);
    }
}

// With 512-byte sectors 4096 gives 3. The result 8 means no slot and lies past the tables, so
// callers test for it before indexing.
u32 VFatLimits::ClusterSizeIndex(u32 bytes) const {
    for (u32 i = 0; i < 8; ++i)
        if ((bytesPerSector << i) == bytes) return i;
    return 8;
}

u32 VFatLimits::GetMaxSize(u32 lowest, u32 highest) {
    u32 v = VLimits::GetMaxSize(lowest, highest);
    u32 largest = LargestNonZero(MaxTable());
    if (largest) v = std::min(v, largest);
    // The end is aligned, not the size. With cylinders of 16065 sectors, start 63 and v 20000, the
    // end 20063 drops to 16065 and the result is 16002. If no boundary lies after start, v is
    // returned unaligned.
    u32 end = Drive()->AlignToCylinder(start + v, VALIGN_DOWN);
    return end > start ? end - start : v;
}

u32 VFatLimits::GetMinSize() {
    u32 v = SmallestNonZero(MinTable());
    if (!v) return VLimits::GetMinSize();
    // A partition already smaller than the smallest table entry keeps its own size as the minimum.
    // The cylinder remainder is applied afterwards and therefore wins over this cap.
    v = std::min(v, partition->Size() ? partition->Size() : v);
    v = std::max(v, partition->GetCylinderRemainder());
    return Drive()->AlignToCylinder(start + v, VALIGN_UP) - start;
}

u32 VFatLimits::GetLargestSize() {
    u32 largest = LargestNonZero(MaxTable());
    return largest ? std::min(largest, maximumSize) : maximumSize;
}

void VFatLimits::SetStartSector(u32 sector, int anchored) {
    VLimits::SetStartSector(sector, anchored);
    FitClusterSize();
    UpdateMessage();
}

void VFatLimits::SetEndSector(u32 sector, int anchored) {
    VLimits::SetEndSector(sector, anchored);
    FitClusterSize();
    UpdateMessage();
}

void VFatLimits::SetSize(u32 sectors, int remember) {
    VLimits::SetSize(sectors, remember);
    FitClusterSize();
}

void VFatLimits::SetFSType(u8 code, int fit) {
    if (code == fsCode) return;
    previousFatKind = fatKind;
    // The FAT fields are set before the base call, which recomputes the bounds and the size. FAT32
    // has no fixed root directory, hence zero root entries.
    if (code == FS_FAT) {
        fatKind = 2;
        rootEntries = 512;
        reservedSectors = 1;
    } else if (code == FS_FAT32) {
        fatKind = 3;
        rootEntries = 0;
        reservedSectors = 32;
    }
    VLimits::SetFSType(code, fit);
    FitClusterSize();
}

void VFatLimits::FitKind() {
    if (fatKind == 3) return;
    FAT_PARMS layout{};
    const u32 spc = std::max<u32>(clusterBytes / bytesPerSector, 1);
    CalculateFAT(std::max<u32>(reservedSectors, 1), bytesPerSector, size, spc, 0, 2,
                 static_cast<u16>(rootEntries ? rootEntries : 512), 0, &layout);
    // Either condition is enough for FAT12: at most 32769 sectors, or fewer than 4086 clusters.
    // Only the size condition also replaces the cluster size, and a chosen one goes before the
    // 4096 default.
    if (fatKind == 2 && (size <= 32769 || layout.clusters < 4086)) {
        fatKind = 1;
        if (size <= 32769) clusterBytes = chosenClusterBytes ? chosenClusterBytes : 4096;
    } else if (fatKind == 1 && (size > 32769 || layout.clusters > 4085)) {
        fatKind = 2;
        if (size > 32769) clusterBytes = chosenClusterBytes ? chosenClusterBytes : 2048;
    }
    clusterIndex = ClusterSizeIndex(clusterBytes);
}

void VFatLimits::FitClusterSize() {
    FitKind();
    const u32* mins = MinTable();
    const u32* maxs = MaxTable();
    auto encloses = [&](u32 i) { return i < 8 && mins[i] && maxs[i] && size >= mins[i] && size <= maxs[i]; };
    // The chosen size is not cleared when it stops fitting, so it returns as soon as the partition
    // size is back inside its row.
    if (chosenClusterBytes && encloses(ClusterSizeIndex(chosenClusterBytes))) {
        clusterBytes = chosenClusterBytes;
        clusterIndex = ClusterSizeIndex(clusterBytes);
        return;
    }
    if (encloses(clusterIndex) && !chosenClusterBytes) return;
    // These lists are orders of preference, and the first row that encloses the size wins. FAT16
    // tries 512 and 1024 last although they are the smallest. If nothing fits, the cluster size
    // stays as it was.
    static constexpr u32 kFat32[] = {4096, 8192, 16384, 32768};
    static constexpr u32 kFat16[] = {2048, 4096, 8192, 16384, 32768, 65536, 512, 1024};
    static constexpr u32 kFat12[] = {4096, 2048, 512, 1024};
    auto pick = [&](const u32* order, u32 n) {
        for (u32 k = 0; k < n; ++k) {
            u32 i = ClusterSizeIndex(order[k]);
            if (encloses(i)) {
                clusterBytes = order[k];
                clusterIndex = i;
                return;
            }
        }
    };
    if (fatKind == 3) pick(kFat32, 4);
    else if (fatKind == 2) pick(kFat16, 8);
    else pick(kFat12, 4);
}

void VFatLimits::SetClusterSize(u32 bytes) {
    const u32 before = clusterBytes;
    clusterBytes = chosenClusterBytes = bytes;
    clusterIndex = ClusterSizeIndex(bytes);
    const u32 wanted = userSize ? userSize : size;
    if (clusterIndex >= 8 || bytes == before) {
        VLimits::SetSize(wanted, 0);
        return;
    }
    const u32 lo = MinTable()[clusterIndex], hi = MaxTable()[clusterIndex];
    // With 500000 wanted and a row maximum of 262144 the partition is cut to the row, but userSize
    // keeps 500000, so a later larger cluster size can reach it again. A zero maximum sets no cap.
    if (hi && hi < wanted) {
        VLimits::SetSize(hi, 0);
        userSize = wanted;
    } else if (lo > wanted) {
        VLimits::SetSize(Drive()->AlignToCylinder(lo, VALIGN_UP), 0);
        userSize = wanted;
    } else {
        VLimits::SetSize(wanted, 0);
    }
}

u32 VFatLimits::GetAllowedClusterSizes() const {
    u32 bits = 0;
    const u32* mins = MinTable();
    const u32* maxs = MaxTable();
    for (u32 i = 0; i < 8; ++i)
        if (mins[i] && maxs[i] && (i < 7 || fatKind == 2)) bits |= 1u << i;
    return bits;
}

void VFatLimits::GetClusterStats(u32 bytes, u32* a, u32* b, u32* smallest, u32* largest) const {
    const u32 i = ClusterSizeIndex(bytes);
    *a = *b = *smallest = *largest = 0;
    if (i >= 8) return;
    if (bytesPerSector) {
        *b = static_cast<u32>(tables.wasted[i] / bytesPerSector);
        *a = static_cast<u32>((tables.wasted[i] + tables.used[i]) / bytesPerSector);
    }
    *smallest = tables.fat16Min[i];
    *largest = tables.fat16Max[i];
    // For FAT32 the range is the union of both tables: FAT16 1000 to 2000 and FAT32 1500 to 9000
    // give 1000 to 9000.
    if (fsCode == FS_FAT32) {
        if (tables.fat32Min[i] && (!*smallest || tables.fat32Min[i] < *smallest)) *smallest = tables.fat32Min[i];
        *largest = std::max(*largest, tables.fat32Max[i]);
    }
}

u32 VFatLimits::GetMaxSizeForClusterSize(u8 code, u32 spc) const {
    const u32 i = std::min<u32>(FloorLog2(spc), 7);
    if (code == FS_FAT) return tables.fat16Max[i];
    if (code == FS_FAT32) return tables.fat32Max[i];
    return 0;
}

// A root entry takes 32 bytes. Once the size or cluster size has changed, the step is one sector,
// 16 entries for 512 bytes; otherwise it is one cluster, 128 entries for 4096. Zero means that a
// cluster step would leave the range of 512 to 1024 both ways.
u32 VFatLimits::GetRootEntryStep() const {
    if (clusterBytes != initialClusterBytes || size != initialSize) return bytesPerSector / 32;
    const u32 c = clusterBytes / 32;
    return (c + rootEntries <= 1024 || (rootEntries >= c && rootEntries - c >= 512)) ? c : 0;
}

u32 VFatLimits::GetMaxRootEntries() const {
    const u32 s = GetRootEntryStep();
    // A zero step must return here, because the loop below would not end.
    if (!s) return rootEntries;
    u32 n = rootEntries;
    while (n + s < 1025) n += s;
    return n;
}

u32 VFatLimits::GetMinRootEntries() const {
    const u32 s = GetRootEntryStep();
    if (!s) return rootEntries;
    u32 n = rootEntries;
    while (n >= s && n - s > 511) n -= s;
    return n;
}

void VFatLimits::SetRootEntries(u32 n) {
    requestedRootEntries = n;
    const u32 lo = GetMinRootEntries(), hi = GetMaxRootEntries(), s = GetRootEntryStep();
    if (n < lo || n > hi || n == rootEntries || !s) return;
    // Counts above the initial one round up to a step, others round down. With lo 512 and step 16,
    // a request for 600 becomes 608 if the initial count was 512, but 592 if it was 1024.
    u32 k = n > initialRootEntries ? (n - lo + s - 1) / s : (n - lo) / s;
    rootEntries = std::clamp(lo + k * s, lo, hi);
}
