// The planning objects of a resize or move. PARTITION_LIMITS bounds the size
// and the left edge of a partition and keeps the size chosen so far inside
// the bounds, in whole cylinders. FAT_LIMITS adds, per cluster size, the
// partition sizes at which FAT12/16 and FAT32 can use it, and keeps the
// chosen size, cluster size, FAT type and root capacity consistent. Nothing
// here fails: a setter clamps, rounds or keeps the earlier choice. Sizes and
// positions are in sectors unless a name says bytes.
#pragma once

#include "core/kxobject.h"
#include "core/kxpart.h"
#include "core/kxtypes.h"

inline constexpr u32 LIMITS_ANCHOR_NONE = 0;
inline constexpr u32 LIMITS_ANCHOR_LEFT = 1;  // the left edge stays
inline constexpr u32 LIMITS_ANCHOR_RIGHT = 2;

class PARTITION_LIMITS : public KXOBJECT {
public:
    PARTITION_LIMITS() = default;
    virtual ~PARTITION_LIMITS();

    virtual void AnchorLeftEdge();
    // The size range then follows from the range of the left edge.
    virtual void AnchorRightEdge();
    virtual void AnchorNone();
    virtual u32 GetMaxSize();
    virtual u32 GetMinSize();
    // Clamped into [minimum, maximum] and rounded to whole cylinders counted
    // from the partition's first cylinder boundary, never leaving the range.
    virtual void SetSize(u32 size);
    virtual u32 GetSize();
    virtual u32 HaveParmsChanged();

    void Init(partition_info_tag* pi, u32 minSize, u32 maxSize, u32 size);
    // The start and size a batch operation recorded.
    void InitLimitsForBatch(u32 start, u32 size);
    // The left edge may move `left` sectors down and `right` sectors up.
    void SetLeftEdgeLimits(u32 left, u32 right);

    u32 anchor = LIMITS_ANCHOR_LEFT;
    partition_info_tag* partition = nullptr;
    u32 lowestStart = 0;
    u32 highestStart = 0;
    u32 initialStart = 0;
    u32 initialEnd = 0;
    u32 minimumSize = 0;
    u32 maximumSize = 0;
    u32 initialSize = 0;
    u32 start = 0;
    u32 size = 0;

protected:
    // `value` as SetSize chooses it: clamped, then rounded by `mode`
    // (kxRoundSize's) unless that leaves the range; then the other way; when
    // no whole cylinder lies in the range, the clamped value.
    u32 FitSize(u32 value, u32 mode) const;
    // Takes a fitted size; with the right edge fixed the start follows.
    void StoreSize(u32 value);
};

// Cluster sizes are indexed i = 0..7 for clusters of 2^i sectors (512 << i
// bytes on 512-byte sectors); 0 in a size table means "not possible".
inline constexpr u32 FAT_LIMITS_CLUSTER_SIZES = 8;
inline constexpr u32 FAT_LIMITS_NO_INDEX = 9;
// FAT type numbers of FAT_LIMITS.
inline constexpr u8 FAT_LIMITS_FAT12 = 1;
inline constexpr u8 FAT_LIMITS_FAT16 = 2;
inline constexpr u8 FAT_LIMITS_FAT32 = 3;

class FAT_LIMITS : public PARTITION_LIMITS {
public:
    FAT_LIMITS() = default;

    // Moves the cluster size and FAT type along when the new size does not
    // fit the current ones.
    void SetSize(u32 size) override;
    // 1 unless size, FAT type, root capacity and cluster size are as they were.
    u32 HaveParmsChanged() override;

    // Always 0. The tables are copied; `pi` is the partition planned on.
    virtual int Init(const u32* fat16Min, const u32* fat16Max, const u32* fat32Min, const u32* fat32Max,
                     const u32* clustersUsed, const u64* wasted, const u64* used, u32 size, u32 sectorsPerCluster,
                     u32 bytesPerSect, u32 usedRootEntriesNow, u32 rootEntries, u32 firstDataSect,
                     u32 reservedSects, partition_info_tag* pi);
    // A cluster size not possible for the current type keeps the old one.
    virtual void SetClustSize(u32 bytes);
    virtual void SetRootCapacity(u32 entries);
    // A type with no possible cluster size, or none that holds the size,
    // keeps the old type.
    virtual void SetFatType(u8 type);
    // Bit i: cluster size i is possible for the current type.
    virtual u32 GetValidClustSizes();
    virtual u32 GetClustSize();
    // 0 for FAT32, whose root is a cluster chain.
    virtual u32 GetRootCapacity();
    virtual u32 GetOriginalRootCapacity();
    virtual u32 GetRootIncrement();
    virtual u8 GetFatType();
    virtual u32 GetUsedRootEntries();
    virtual u32 GetMinRootEntries();
    virtual u32 GetMaxRootEntries();
    // Sectors the files would occupy and waste at that cluster size; for
    // FAT12/16 the size range, for FAT32 merged into the caller's values.
    virtual void GetClustInfo(u32 clusterBytes, u32* occupied, u32* wasted, u32* minSize, u32* maxSize);
    virtual u32 GetRecClustSize();
    virtual u32 IsFat16Available();
    virtual u32 IsFat32Available();

    // The cluster size, type and root capacity a batch operation recorded.
    void InitFATLimitsForBatch(u32 clusterBytes, u8 type, u32 rootEntries);

    u32 fat16Minimum[FAT_LIMITS_CLUSTER_SIZES] = {};
    u32 fat16Maximum[FAT_LIMITS_CLUSTER_SIZES] = {};
    u32 fat32Minimum[FAT_LIMITS_CLUSTER_SIZES] = {};
    u32 fat32Maximum[FAT_LIMITS_CLUSTER_SIZES] = {};
    u32 clustersInUse[FAT_LIMITS_CLUSTER_SIZES] = {};
    u64 wastedBytes[FAT_LIMITS_CLUSTER_SIZES] = {};
    u64 usedBytes[FAT_LIMITS_CLUSTER_SIZES] = {};
    u32 requestedSize = 0;
    u32 initialClusterSize = 0;
    u32 clusterSize = 0;
    u32 requestedClusterSize = 0;
    u32 initialRootCapacity = 0;
    u32 rootCapacity = 0;
    u32 requestedRootEntries = 0;
    u8 initialFatType = FAT_LIMITS_FAT16;
    u8 fatType = FAT_LIMITS_FAT16;
    u8 requestedFatType = FAT_LIMITS_FAT16;
    u32 usedRootEntries = 0;
    u32 bytesPerSector = 0;
    u32 firstDataSector = 0;
    u32 reservedSectors = 0;
    u32 clusterIndex = 0;

private:
    void iSetSize(u32 value);
    // Rounds towards the range of the current cluster size.
    void iSetSizeToward(u32 value, bool up);
    void iSetClustSize(u32 bytes);
    u32 iGetClustIndex(u32 bytes) const;
    void iSetFatType(u8 type);
    void CalcActualRoot();

    u32 ClustBytes(u32 index) const;
    const u32* MinTable(u8 type) const { return type == FAT_LIMITS_FAT32 ? fat32Minimum : fat16Minimum; }
    const u32* MaxTable(u8 type) const { return type == FAT_LIMITS_FAT32 ? fat32Maximum : fat16Maximum; }
    // Whether cluster size i has a range for the type.
    bool Possible(u8 type, u32 index) const;
    bool InRange(u8 type, u32 index, u32 value) const;
    bool Fits() const { return InRange(fatType, clusterIndex, size); }
    u32 EntriesPerSector() const { return bytesPerSector / 32; }
};
