// What the engine reads of the windowed program's model of the disks: the
// drives in model order and each drive's partitions as planned. The model
// (VEngine, VDrive, VPartition, VFileSystem) derives from these views; the
// engine only reads them.
#pragma once

#include "core/chs.h"
#include "core/kxpart.h"

class VDriveView;

// A drive's geometry as the model's table entries use it.
struct VGeometry {
    u16 cylinders = 0;
    u16 heads = 0;
    u16 sectorsPerTrack = 0;
};

// Cylinder, head and sector of an LBA; from cylinder 1024 on 1023/255/63,
// as a table entry holds it whatever the geometry.
void GeometryLbaToChs(const VGeometry* geometry, u32 sector, u16* cylinder, u16* head, u16* sectorOut);

// The planned table entry of a partition.
struct VPartEntry {
    u8 type = 0;
    u32 startSector = 0;
    u32 sectorCount = 0;
    u8 bootIndicator = 0;  // 0x80 active
    BIOS_HSC startChs{};
    BIOS_HSC endChs{};
    const VGeometry* geometry = nullptr;  // the drive's, not owned

    VPartEntry() = default;
    VPartEntry(u8 boot, u8 typeByte, u32 start, u32 count, const VGeometry* geom);
    // Stores the range and its two CHS addresses (cylinders capped at 1023).
    void SetRange(u32 start, u32 count);
};

class VFileSystemView {
public:
    virtual ~VFileSystemView() = default;
    virtual u8 GetFSType() = 0;
    // Copies the label (empty when none) into buffer.
    virtual int GetVolumeLabel(char* buffer, u32 size, int flags, void* reserved) = 0;
    // The planned drive letter, '*' when none.
    virtual char GetDriveLetter() = 0;
};

// Classes of a VPartitionView.
inline constexpr u32 VPART_PRIMARY = 1;
inline constexpr u32 VPART_EXTENDED = 2;
inline constexpr u32 VPART_LOGICAL = 4;

class VPartitionView {
public:
    virtual ~VPartitionView() = default;
    VPartitionView* next = nullptr;
    VDriveView* drive = nullptr;
    u32 partClass = 0;
    VPartEntry entry{};
    VFileSystemView* fileSystem = nullptr;
    u32 uniqueId = 0;
    partition_info_tag* pi = nullptr;  // may be null: a partition still to be made
};

class VDriveView {
public:
    virtual ~VDriveView() = default;
    u16 diskNumber = 0;
    disk_info_tag* di = nullptr;
    VPartitionView* firstPartition = nullptr;
};

class VEngineView {
public:
    virtual ~VEngineView() = default;
    virtual u16 GetDriveCount() = 0;
    // Null when index is not below the count.
    virtual VDriveView* GetDrive(u32 index) = 0;
};

// The planned layout as "VirtualInfo", for the boot-time executor to make it
// "Information" after its run.
KXRESULT ntDiskInfoBuildVirtual(VEngineView* engine);
