// FAT_LIMITS: set-up, queries and the private helpers.
#include "core/limits.h"
#include "core/prefs.h"
#include "core/uibridge.h"

namespace {

constexpr u32 KB64 = 65536;
// Table index of 64 KB clusters with 512-byte sectors: 512 << 7 = 65536.
constexpr u32 INDEX_64K = 7;

// Without a user interface or its preferences the answer is no.
bool Allow64K() { return ui && ui->preferences && ui->preferences->GetAllow64KClusters(); }

template <class T>
void Copy(T* to, const T* from) {
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i) to[i] = from[i];
}

// A step of 0 returns the value unchanged and avoids a division by zero. With a step of 16, 513
// becomes 528.
u32 RoundUp(u32 value, u32 step) { return step ? (value + step - 1) / step * step : value; }

}  // namespace

// The table arguments must each hold FAT_LIMITS_CLUSTER_SIZES entries. The order inside matters:
// the tables come first, then the range taken from them, then the current choice, and last the
// requested values that later setters start from.
int FAT_LIMITS::Init(const u32* fat16Min, const u32* fat16Max, const u32* fat32Min, const u32* fat32Max,
                     const u32* clustersUsed, const u64* wasted, const u64* used, u32 sizeNow, u32 sectorsPerCluster,
                     u32 bytesPerSect, u32 usedRootEntriesNow, u32 rootEntries, u32 firstDataSect,
                     u32 reservedSects, partition_info_tag* pi) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    partition = pi;
    bytesPerSector = bytesPerSect;
    initialSize = sizeNow;
    usedRootEntries = usedRootEntriesNow;
    initialClusterSize = sectorsPerCluster * bytesPerSect;
    Copy(fat16Minimum, fat16Min);
    Copy(fat16Maximum, fat16Max);
    Copy(fat32Minimum, fat32Min);
    Copy(fat32Maximum, fat32Max);
    Copy(clustersInUse, clustersUsed);
    Copy(wastedBytes, wasted);
    Copy(usedBytes, used);

    // A volume that already has 64 KB clusters keeps them on offer: without
    // them its own size might fit no cluster size at all.
    if (!Allow64K() && initialClusterSize < KB64) {
        // A zero minimum or maximum is how the tables say "not available"; Possible tests for
        // exactly that.
        fat16Minimum[INDEX_64K] = fat16Maximum[INDEX_64K] = 0;
        fat32Minimum[INDEX_64K] = fat32Maximum[INDEX_64K] = 0;
    }

    u8 ownType = pi->fsKind == FS_FAT ? FAT_LIMITS_FAT16 : FAT_LIMITS_FAT32;
    u32 lo = 0, hi = 0;
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i) {
        u32 mn = MinTable(ownType)[i], mx = MaxTable(ownType)[i];
        // Zero entries are skipped, otherwise one unavailable cluster size would pull the minimum
        // down to 0. Minimums of 0, 500 and 300 give 300.
        if (mn && (lo == 0 || mn < lo)) lo = mn;
        if (mx > hi) hi = mx;
    }
    // The tables may allow more than the disk has space for, so the room caps the maximum.
    if (hi > pi->room) hi = pi->room;
    minimumSize = lo;
    maximumSize = hi;

    iSetClustSize(initialClusterSize);
    iSetSize(sizeNow);
    initialFatType = fatType = pi->fsKind == FS_FAT32 ? FAT_LIMITS_FAT32 : FAT_LIMITS_FAT16;
    PARTITION_LIMITS::Init(pi, lo, hi, sizeNow);

    usedRootEntries = usedRootEntriesNow;
    // Has to follow iSetClustSize and iSetSize, since both reset the root capacity by way of
    // SetRootCapacity.
    initialRootCapacity = rootCapacity = rootEntries;
    requestedSize = initialSize;
    // Reads clusterSize and fatType, so both must be set by now.
    requestedClusterSize = GetRecClustSize();
    requestedRootEntries = GetMinRootEntries();
    requestedFatType = initialFatType;
    firstDataSector = firstDataSect;
    reservedSectors = fatType == FAT_LIMITS_FAT32 ? 1 : reservedSects;
    return 0;
}

// Takes the values as given: nothing is fitted to the tables or rounded, and the requested values
// stay as they were.
void FAT_LIMITS::InitFATLimitsForBatch(u32 clusterBytes, u8 type, u32 rootEntries) {
    clusterSize = clusterBytes;
    clusterIndex = iGetClustIndex(clusterBytes);
    fatType = type;
    rootCapacity = rootEntries;
}

u32 FAT_LIMITS::HaveParmsChanged() {
    // For FAT32 GetRootCapacity gives 0, so an untouched volume compares equal only if Init was
    // passed 0 root entries.
    bool same = size == initialSize && fatType == initialFatType && GetRootCapacity() == initialRootCapacity &&
                clusterSize == initialClusterSize;
    return same ? 0 : 1;
}

u32 FAT_LIMITS::GetClustSize() { return clusterSize; }

u32 FAT_LIMITS::GetRootCapacity() { return fatType == FAT_LIMITS_FAT32 ? 0 : rootCapacity; }

u32 FAT_LIMITS::GetOriginalRootCapacity() { return initialRootCapacity; }

u8 FAT_LIMITS::GetFatType() { return fatType; }

u32 FAT_LIMITS::GetUsedRootEntries() { return usedRootEntries; }

u32 FAT_LIMITS::GetRootIncrement() {
    // A directory entry takes 32 bytes, so this is the number of entries in one cluster: 8192 / 32
    // = 256. SetRootCapacity takes a new value only while the increment is below 512, which 16 KB
    // clusters already reach.
    if (clusterSize == initialClusterSize && size == initialSize) return clusterSize / 32;
    return EntriesPerSector();
}

u32 FAT_LIMITS::GetMinRootEntries() {
    return usedRootEntries <= 512 ? 512 : RoundUp(usedRootEntries, EntriesPerSector());
}

u32 FAT_LIMITS::GetMaxRootEntries() {
    // Once more than 1024 entries are in use this equals the minimum, and the root can no longer
    // be chosen freely.
    return usedRootEntries <= 1024 ? 1024 : RoundUp(usedRootEntries, EntriesPerSector());
}

u32 FAT_LIMITS::IsFat16Available() {
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i)
        if (Possible(FAT_LIMITS_FAT16, i)) return 1;
    return 0;
}

u32 FAT_LIMITS::IsFat32Available() {
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i)
        if (Possible(FAT_LIMITS_FAT32, i)) return 1;
    return 0;
}

// Bit i stands for clusters of bytesPerSector << i bytes; if only indexes 2 and 3 are possible the
// result is 4 + 8 = 12.
u32 FAT_LIMITS::GetValidClustSizes() {
    u32 bits = 0;
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i)
        if (Possible(fatType, i)) bits |= 1u << i;
    // 64 KB clusters are never offered for FAT32.
    return fatType == FAT_LIMITS_FAT32 ? bits & ~(1u << INDEX_64K) : bits;
}

void FAT_LIMITS::GetClustInfo(u32 clusterBytes, u32* occupied, u32* wasted, u32* minSize, u32* maxSize) {
    u32 i = iGetClustIndex(clusterBytes);
    bool known = i < FAT_LIMITS_CLUSTER_SIZES && bytesPerSector != 0;
    *wasted = known ? static_cast<u32>(wastedBytes[i] / bytesPerSector) : 0;
    *occupied = known ? static_cast<u32>((wastedBytes[i] + usedBytes[i]) / bytesPerSector) : 0;
    // For FAT16 the size range is overwritten. For FAT32 it is only widened, so the caller must
    // have set minSize and maxSize beforehand; a minSize of 0 counts as not set yet.
    if (fatType != FAT_LIMITS_FAT32) {
        *minSize = known ? fat16Minimum[i] : 0;
        *maxSize = known ? fat16Maximum[i] : 0;
        return;
    }
    if (!known) return;
    if (fat32Minimum[i] && (fat32Minimum[i] < *minSize || *minSize == 0)) *minSize = fat32Minimum[i];
    if (fat32Maximum[i] > *maxSize) *maxSize = fat32Maximum[i];
}

u32 FAT_LIMITS::GetRecClustSize() {
    // With 512-byte sectors these are 2 KB to 16 KB. The smallest one that is either in use or
    // possible wins, and if there is none the current size stays.
    for (u32 i = 2; i <= 5; ++i) {
        u32 bytes = ClustBytes(i);
        if (bytes == clusterSize || Possible(fatType, i)) return bytes;
    }
    return clusterSize;
}

u32 FAT_LIMITS::ClustBytes(u32 index) const { return bytesPerSector << index; }

// The tables are filled per sectors per cluster, so the index counts in
// sectors of the volume.
u32 FAT_LIMITS::iGetClustIndex(u32 bytes) const {
    if (bytesPerSector == 0) return FAT_LIMITS_NO_INDEX;
    // 4096 bytes on 512-byte sectors give index 3. A size that is no power-of-two multiple of the
    // sector finds no index. The shift is done in 64 bits so that it cannot wrap and match by
    // accident.
    for (u32 i = 0; i <= 8; ++i)
        if (u64{bytesPerSector} << i == bytes) return i;
    return FAT_LIMITS_NO_INDEX;
}

bool FAT_LIMITS::Possible(u8 type, u32 index) const {
    // The index is tested first because it guards the table reads; iGetClustIndex can return
    // values past the end of the tables.
    return index < FAT_LIMITS_CLUSTER_SIZES && MinTable(type)[index] != 0 && MaxTable(type)[index] != 0;
}

bool FAT_LIMITS::InRange(u8 type, u32 index, u32 value) const {
    // Both ends of the range belong to it.
    return Possible(type, index) && MinTable(type)[index] <= value && value <= MaxTable(type)[index];
}

// Keeps the root directory at a whole number of sectors.
void FAT_LIMITS::CalcActualRoot() { rootCapacity = RoundUp(rootCapacity, EntriesPerSector()); }
