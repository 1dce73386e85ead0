// The file-system view of a partition: its used and free sectors and label.
#pragma once

#include "disklib/kxtypes.h"

class KXPartition;

// States of a view.
inline constexpr u8 KXD_FS_STATE_NEW = 0;
inline constexpr u8 KXD_FS_STATE_BOOT_READ = 2;
inline constexpr u8 KXD_FS_STATE_COUNTED = 6;

class KXFileSystem {
public:
    explicit KXFileSystem(KXPartition* partition) : partition(partition) {}
    virtual ~KXFileSystem() = default;
    KXFileSystem(const KXFileSystem&) = delete;
    KXFileSystem& operator=(const KXFileSystem&) = delete;

    virtual u32 Init(u16 options);
    virtual u32 Reserved2() { return 0; }
    virtual u32 ClassId() { return classId; }
    virtual u32 FreeSectors() { return freeSectors; }
    // 0, or 23 when there is no label; `out` holds at least 12 characters.
    virtual u32 GetVolumeLabel(char* out);
    virtual u32 Reserved6() { return 0; }

    KXPartition* partition;
    u32 classId = 42;
    u32 usedSectors = 0;
    u32 freeSectors = 0;
    u8 state = KXD_FS_STATE_NEW;
};

// FAT12 and FAT16; FAT32 below shares the reading of the boot sector.
class KXFatFileSystem : public KXFileSystem {
public:
    using KXFileSystem::KXFileSystem;
    u32 Init(u16 options) override;
    u32 Reserved2() override { return 0; }
    u32 GetVolumeLabel(char* out) override;
    virtual u32 CountFreeSectors();

    u8 bootSector[512] = {};

protected:
    virtual u32 LabelOffset() const { return 43; }
};

class KXFat32FileSystem : public KXFatFileSystem {
public:
    using KXFatFileSystem::KXFatFileSystem;
    u32 CountFreeSectors() override;

protected:
    u32 LabelOffset() const override { return 71; }
};
