// One planned edit of one partition: the start and size being chosen, the
// bounds they may take, the file system, class, label and letter, and the
// advisory message the dialogs show. Every change keeps the partition on
// whole cylinders (plus its lead). FAT adds the cluster-size, FAT-type and
// root-directory choices.
#pragma once

#include <string>

#include "core/kxtypes.h"
#include "vmodel/vfilesystem.h"

class VPartition;
class VDrive;

// Modes of VLimits.
inline constexpr u32 VLIM_NEW = 1;      // a new partition in a free region
inline constexpr u32 VLIM_CHANGE = 2;   // a change of an existing partition
inline constexpr u32 VLIM_PLAN = 4;     // a planner's change, without advisory messages
inline constexpr u32 VLIM_PLAN_FULL = 5;  // as 4, FAT tables not capped at the maximum

class VLimits {
public:
    // mode 0: VLIM_NEW for a free region, else VLIM_CHANGE.
    VLimits(VPartition* partition, u32 mode);
    virtual ~VLimits();
    VLimits(const VLimits&) = delete;
    VLimits& operator=(const VLimits&) = delete;

    virtual void SetStartSector(u32 sector, int anchored);
    virtual void SetEndSector(u32 sector, int anchored);
    virtual void SetSize(u32 sectors, int remember = 1);
    virtual u32 GetMaxSize(u32 lowest, u32 highest);
    virtual u32 GetMinSize();
    virtual u32 GetLargestSize() { return maximumSize; }
    virtual void SetFSType(u8 code, int fit);
    virtual KXRESULT SetLabel(const char* text, u32 length, u32 labelType);
    virtual void UpdateMessage();

    void Compute();
    int CanUseType(u8 code);
    int CanBePrimary() const;
    int CanBeLogical() const;
    void SetPartitionClass(u32 cls);
    u8 GetPartitionTypeByte() const;
    int MustHideNewPrimary() const;
    void GetAvailableDriveLetters(u8 table[26]);
    void SetFirstAvailableDriveLetter();
    char GetDriveLetter() const { return letter >= 0 && letter < 26 ? static_cast<char>('A' + letter) : '*'; }
    // Saturated: a free space typed past the disk's end puts the partition last.
    void SetFreeBefore(u32 sectors, int anchored) {
        SetStartSector(sectors > 0xFFFFFFFFu - lowestStart ? 0xFFFFFFFFu : lowestStart + sectors, anchored);
    }
    u32 GetFreeBefore() const { return start > lowestStart ? start - lowestStart : 0; }
    void SetFreeAfter(u32 sectors, int anchored);
    u32 GetFreeAfter() const { return highestEnd > start + size ? highestEnd - start - size : 0; }
    u32 End() const { return start + size; }
    VDrive* Drive() const;

    VPartition* partition;
    VFileSystem* view;
    u32 start = 0;
    u32 size = 0;
    u32 savedLowestStart = 0;
    u32 lowestStart = 0;
    u32 lowestEnd = 0;
    u32 minimumSize = 0;
    u32 highestStart = 0;
    u32 highestEnd = 0;
    u32 maximumSize = 0;
    u32 userSize = 0;
    u8 fsCode = 0;
    u32 step = 0;
    std::string labelText;
    u32 labelType = 0;
    int labelChanged = 0;
    u32 messageId = 0;
    s32 letter = -1;
    u32 partitionClass = 0;
    u32 previousClass = 0;
    u32 mode = 0;

protected:
    u32 RoundFromRemainder(u32 value, s16 mode) const;
    // Start on the node's cylinder grid plus its lead.
    u32 LeadFor(u32 roundedStart) const;
};

class VFatLimits : public VLimits {
public:
    VFatLimits(VPartition* partition, u32 mode) : VLimits(partition, mode) {}

    void SetStartSector(u32 sector, int anchored) override;
    void SetEndSector(u32 sector, int anchored) override;
    void SetSize(u32 sectors, int remember = 1) override;
    u32 GetMaxSize(u32 lowest, u32 highest) override;
    u32 GetMinSize() override;
    u32 GetLargestSize() override;
    void SetFSType(u8 code, int fit) override;

    void Load(const VFatTables& tables, u32 clusterBytes, u32 sectorsPerCluster, u32 bytesPerSector,
              u32 rootEntriesInUse, u32 rootEntries, u32 firstDataSector, u32 reservedSectors);
    void FitClusterSize();
    void SetClusterSize(u32 bytes);
    u32 ClusterSizeIndex(u32 bytes) const;
    u32 GetAllowedClusterSizes() const;
    void GetClusterStats(u32 bytes, u32* a, u32* b, u32* smallest, u32* largest) const;
    u32 GetMaxSizeForClusterSize(u8 code, u32 sectorsPerCluster) const;
    u32 GetRootEntries() const { return fatKind == 3 ? 0 : rootEntries; }
    u32 GetRootEntryStep() const;
    u32 GetMinRootEntries() const;
    u32 GetMaxRootEntries() const;
    void SetRootEntries(u32 n);
    // The FAT type byte of the batch records (1 FAT12, 2 FAT16, 3 FAT32).
    u8 FatTypeByte() const { return fatKind; }

    VFatTables tables{};
    u32 initialClusterBytes = 0;
    u32 clusterBytes = 0;
    u32 chosenClusterBytes = 0;
    u32 clusterIndex = 0;
    u32 initialRootEntries = 0;
    u32 rootEntries = 0;
    u32 requestedRootEntries = 0;
    u32 rootEntriesInUse = 0;
    u8 initialFatKind = 2;
    u8 fatKind = 2;
    u8 previousFatKind = 2;
    u32 bytesPerSector = 512;
    u32 firstDataSector = 0;
    u32 reservedSectors = 0;
    u32 initialSize = 0;

private:
    const u32* MinTable() const { return fatKind == 3 ? tables.fat32Min : tables.fat16Min; }
    const u32* MaxTable() const { return fatKind == 3 ? tables.fat32Max : tables.fat16Max; }
    void FitKind();
};

u32 FloorLog2(u32 value);
int GetRecommendedClusterSize(u32 sectors, u32* sectorsPerCluster, u32* index, u32* threshold);
