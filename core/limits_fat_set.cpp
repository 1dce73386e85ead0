// FAT_LIMITS setters: each keeps size, cluster size, FAT type and root
// capacity consistent, or falls back to the previous choice.
#include "core/kxpartedit.h"
#include "core/limits.h"

#include <iterator>

namespace {

// Cluster size indexes in the order a new one is looked for.
constexpr u32 kSizeOrderFat16[] = {2, 3, 4, 5, 6, 7, 0, 1};
constexpr u32 kSizeOrderFat32[] = {3, 4, 5, 6};
constexpr u32 kTypeOrderFat16[] = {2, 3, 4, 5, 6, 7};
constexpr u32 kTypeOrderFat32[] = {3, 4, 5, 6, 2};

}  // namespace

void FAT_LIMITS::iSetSize(u32 value) {
    PARTITION_LIMITS::SetSize(value);
    SetRootCapacity(GetMinRootEntries());
}

void FAT_LIMITS::iSetSizeToward(u32 value, bool up) {
    StoreSize(FitSize(value, up ? ROUND_UP : ROUND_DOWN));
    SetRootCapacity(GetMinRootEntries());
}

void FAT_LIMITS::iSetClustSize(u32 bytes) {
    clusterSize = bytes;
    clusterIndex = iGetClustIndex(bytes);
    SetRootCapacity(GetMinRootEntries());
}

void FAT_LIMITS::iSetFatType(u8 type) { fatType = type; }

void FAT_LIMITS::SetSize(u32 value) {
    u32 s = FitSize(value, ROUND_NEAREST);
    iSetSize(s);
    requestedSize = s;
    iSetClustSize(requestedClusterSize);
    iSetFatType(requestedFatType);
    SetRootCapacity(GetMinRootEntries());
    if (Fits()) {
        iSetSize(s);
        return;
    }
    if (fatType == FAT_LIMITS_FAT32) {
        for (u32 i : kSizeOrderFat32) {
            if (InRange(FAT_LIMITS_FAT32, i, s)) return iSetClustSize(ClustBytes(i));
        }
        // A small FAT32 volume of small clusters fits none of those: keep its
        // own cluster size, or the largest that fits, rather than plan a layout the
        // change can only refuse.
        if (u32 own = iGetClustIndex(initialClusterSize); InRange(FAT_LIMITS_FAT32, own, s))
            return iSetClustSize(initialClusterSize);
        for (u32 i = FAT_LIMITS_CLUSTER_SIZES; i-- > 0;) {
            if (InRange(FAT_LIMITS_FAT32, i, s)) return iSetClustSize(ClustBytes(i));
        }
        return;
    }
    for (u32 i : kSizeOrderFat16) {
        if (InRange(FAT_LIMITS_FAT16, i, s)) {
            fatType = FAT_LIMITS_FAT16;
            return iSetClustSize(ClustBytes(i));
        }
    }
}

void FAT_LIMITS::SetClustSize(u32 bytes) {
    u32 old = clusterSize;
    iSetClustSize(bytes);
    requestedClusterSize = bytes;
    iSetSize(requestedSize);
    iSetFatType(requestedFatType);
    SetRootCapacity(GetMinRootEntries());
    if (Fits()) return;
    if (!Possible(fatType, clusterIndex)) {
        iSetClustSize(old);
        requestedClusterSize = old;
        return;
    }
    u32 lo = MinTable(fatType)[clusterIndex], hi = MaxTable(fatType)[clusterIndex];
    if (size < lo)
        iSetSize(lo);
    else if (size > hi)
        iSetSize(hi);
    // Rounding to the nearest cylinder may have left the range: round into it.
    if (!Fits()) {
        if (size < lo)
            iSetSizeToward(lo, true);
        else
            iSetSizeToward(hi, false);
    }
}

void FAT_LIMITS::SetRootCapacity(u32 entries) {
    if (GetRootIncrement() < 512 && entries >= GetMinRootEntries() && entries <= GetMaxRootEntries())
        rootCapacity = entries;
    CalcActualRoot();
    requestedRootEntries = entries;
}

void FAT_LIMITS::SetFatType(u8 type) {
    u8 old = fatType;
    iSetFatType(type);
    requestedFatType = type;
    iSetSize(requestedSize);
    iSetClustSize(requestedClusterSize);

    u32 lo = 0, hi = 0;
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i) {
        u32 mn = MinTable(type)[i], mx = MaxTable(type)[i];
        if (mn && (lo == 0 || mn < lo)) lo = mn;
        if (mx > hi) hi = mx;
    }
    if (lo == 0 || hi == 0) {
        fatType = requestedFatType = old;
        return;
    }
    if (size < lo)
        iSetSize(lo);
    else if (size > hi)
        iSetSize(hi);
    if (Fits()) return;

    const u32* order = type == FAT_LIMITS_FAT32 ? kTypeOrderFat32 : kTypeOrderFat16;
    u32 n = type == FAT_LIMITS_FAT32 ? std::size(kTypeOrderFat32) : std::size(kTypeOrderFat16);
    for (u32 k = 0; k < n; ++k) {
        if (InRange(type, order[k], size)) return iSetClustSize(ClustBytes(order[k]));
    }
    fatType = requestedFatType = old;
}
