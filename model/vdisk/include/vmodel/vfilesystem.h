// The file-system view of a model partition: code, label, letter, used and
// free sectors (from the engine for partitions on disk, estimated for
// planned ones), and the word of legal file-system operations the user
// interface turns into enabled commands. FAT adds the layout and the FAT
// limit tables its edits are bounded by.
#pragma once

#include "engine/enapi.h"
#include "core/opstatus.h"
#include "engine/batch_format.h"
#include "engine/vmodel.h"
#include "vmodel/vcodes.h"

class VLimits;
class VPartition;

// Whether the preferences allow 64 KB FAT clusters (usable by NT only).
bool VAllow64KClusters();

// Plan marks of the wizards.
inline constexpr u32 VPLAN_NO_MOVE = 1;
inline constexpr u32 VPLAN_NO_RESIZE = 2;
inline constexpr u32 VPLAN_MINIMUM = 8;

class VFileSystem : public VFileSystemView {
public:
    VFileSystem(VPartition* partition, char letter, u8 code);
    ~VFileSystem() override;
    VFileSystem(const VFileSystem&) = delete;
    VFileSystem& operator=(const VFileSystem&) = delete;

    virtual KXRESULT Init(partition_info_tag* record);
    virtual KXRESULT Check();
    virtual KXRESULT InheritFrom(VFileSystem* old);
    virtual u32 GetFreeSectors() const { return freeSectors; }
    virtual u32 GetUsedSectors() const { return usedSectors; }
    virtual KXRESULT RetestBadSectors();
    char GetDriveLetter() override { return currentLetter; }
    virtual void SetDriveLetter(char letter) { currentLetter = letter; }
    virtual KXRESULT ChangeDriveLetter(VLimits* limits);
    virtual KXRESULT SetVolumeLabel(const char* text, u32 length, u32 labelType);
    virtual KXRESULT UpdateForSize(VLimits* limits, u32 oldSize);
    virtual void PreferencesChanged() {}
    virtual VLimits* GetLimits(int clusterAnalysis, int mode);
    int CanCheckInfo() const { return (legalOps & VFS_OP_INFO) != 0; }
    int CanCheck() const { return (legalOps & VFS_OP_CHECK) != 0; }
    int CanMove() const { return (legalOps & VFS_OP_MOVE) != 0; }
    int CanResize() const { return (legalOps & VFS_OP_RESIZE) != 0; }
    int CanFormat() const { return (legalOps & VFS_OP_FORMAT) != 0; }
    int CanResizeRoot() const { return (legalOps & VFS_OP_RESIZE_ROOT) != 0; }
    int CanResizeCluster() const { return (legalOps & VFS_OP_CLUSTER) != 0; }
    int CanRetestBadSects() const { return (legalOps & VFS_OP_RETEST) != 0; }
    int CanCopy() const { return (legalOps & VFS_OP_COPY) != 0; }
    int CanSetLabel() const { return (legalOps & VFS_OP_LABEL) != 0; }
    int CanDeFrag() const { return (legalOps & VFS_OP_DEFRAG) != 0; }
    virtual int SizeFitsType(u8 code);
    virtual int CanConvertTo(u8 target) { return 0; }
    virtual int CanCheckNative();
    virtual int CanChgDriveLetter();
    u8 GetFSType() override { return code; }
    virtual KXRESULT GetErrorCode() const;
    virtual int CheckFailed() const { return checkFailed; }
    virtual KXRESULT GetPartitionInfo(fs_info_tag* info);
    virtual KXRESULT GetCheckInfo(check_info_tag* info, u32 argument);
    virtual u8 GetPartitionType();
    virtual u32 GetSerialNumber() const { return serialNumber; }
    virtual void CopySizesFrom(VFileSystem* other);
    // The label into buffer (always terminated); a non-null lengthOut is a
    // u32 that receives the label's length.
    int GetVolumeLabel(char* buffer, u32 size, int flags, void* lengthOut) override;
    virtual vollabel__tag GetVolLabelRecord() const { return label; }
    virtual void SetVolLabel(const char* text, u32 length, u32 labelType);
    virtual int CanResizeRootEntries() { return 0; }

    void ComputeLegalOperations();
    u32 GetLegalOperations() const { return legalOps; }
    void SetUsedSectors(u32 used);
    void SetPlanMark(u32 flags, u32 minimum) {
        planFlags = flags;
        planMinimum = minimum;
    }
    u32 GetPlanMark(u32* minimum) const {
        if (minimum) *minimum = planMinimum;
        return planFlags;
    }
    u32 GetMinSize(u8 fsCode) const;
    u32 GetMaxSize(u8 fsCode) const;
    VPartition* Partition() const { return partition; }
    u32 FileCount() const { return fileCount; }

    VPartition* partition;
    u32 planFlags = 0;
    u32 planMinimum = 0;
    vollabel__tag label{};
    char initialLetter;
    char currentLetter;
    u8 code;
    u32 fileCount = 1;
    u32 legalOps = 0;
    u32 serialNumber = 0;
    u32 usedSectors = 0;
    u32 freeSectors = 0;
    u32 checkFailed = 0;

protected:
    // The estimate of used sectors for a planned file system of that size.
    u32 Estimate(u32 size) const;
};

// The FAT limit tables by cluster size 512 << i, i = 0..7.
struct VFatTables {
    u32 fat16Min[8] = {};
    u32 fat16Max[8] = {};
    u32 fat32Min[8] = {};
    u32 fat32Max[8] = {};
    u32 fifth[8] = {};     // clusters in use per cluster size
    u64 wasted[8] = {};    // cluster statistics: slack bytes
    u64 used[8] = {};      // and bytes in files
};

class VFatFileSystem : public VFileSystem {
public:
    VFatFileSystem(VPartition* partition, char letter, u8 code);
    ~VFatFileSystem() override;

    KXRESULT Init(partition_info_tag* record) override;
    KXRESULT UpdateForSize(VLimits* limits, u32 oldSize) override;
    void PreferencesChanged() override;
    VLimits* GetLimits(int clusterAnalysis, int mode) override;
    u8 GetPartitionType() override;
    // The type byte the engine gives the volume after changing its layout.
    u8 GetLayoutPartitionType();
    void CopySizesFrom(VFileSystem* other) override;
    void SetVolLabel(const char* text, u32 length, u32 labelType) override;
    int CanResizeRootEntries() override;
    int CanConvertTo(u8 target) override;

    // The cache, made from the volume or by rule; null when memory ran out.
    const VFatTables* Tables(int clusterAnalysis);
    void DropCache();

    VFatTables* cache = nullptr;
    u8 fatKind = 2;  // 1 FAT12, 2 FAT16, 3 FAT32
    int cacheForAnalysis = 0;
    u32 clusterBytes = 0;
    u32 rootEntries = 0;
    u32 firstDataSector = 0;
    u32 reservedSectors = 0;
    u32 sectorsPerCluster = 0;
    u32 rootEntriesUsed = 0;
    u32 fatCount = 2;
    u32 systemArea = 0;

private:
    KXRESULT PlanLayout(u32 size);
    void RuleTables(VFatTables* t) const;
};
