// What the engine reads of the windowed program's model of the disks: the
// drives in model order and each drive's partitions as planned. The model
// implements these; the engine only reads them.
#pragma once

#include "core/kxpart.h"

class VDrive;

// The planned table entry of a partition.
struct VPartEntry {
    u8 type;
    u32 startSector;
    u32 sectorCount;
};

class VFileSystem {
public:
    virtual ~VFileSystem() = default;
    virtual u8 GetFSType() = 0;
    // Copies the label (empty when none) into buffer.
    virtual int GetVolumeLabel(char* buffer, u32 size, int flags, void* reserved) = 0;
    // The planned drive letter, '*' when none.
    virtual char GetDriveLetter() = 0;
};

// Classes of a VPartition.
inline constexpr u32 VPART_PRIMARY = 1;
inline constexpr u32 VPART_EXTENDED = 2;
inline constexpr u32 VPART_LOGICAL = 4;

class VPartition {
public:
    virtual ~VPartition() = default;
    VPartition* next = nullptr;
    VDrive* drive = nullptr;
    u32 partClass = 0;
    VPartEntry entry{};
    VFileSystem* fileSystem = nullptr;
    u32 uniqueId = 0;
    partition_info_tag* pi = nullptr;  // may be null: a partition still to be made
};

class VDrive {
public:
    virtual ~VDrive() = default;
    u16 diskNumber = 0;
    disk_info_tag* di = nullptr;
    VPartition* firstPartition = nullptr;
};

class VEngine {
public:
    virtual ~VEngine() = default;
    virtual u16 GetDriveCount() = 0;
    // Null when index is not below the count.
    virtual VDrive* GetDrive(u32 index) = 0;
};

// The planned layout as "VirtualInfo", for the boot-time executor to make it
// "Information" after its run.
KXRESULT ntDiskInfoBuildVirtual(VEngine* engine);
