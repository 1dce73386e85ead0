// The editor's disk library: the physical drives with their geometry, whole
// sectors read and written by absolute number, a restart, and on request each
// drive's partition chain with a check of every table. It hides the
// platform: Windows NT's physical-drive devices, or on Windows 95 and 98 the
// maker's KXVxD driver. Independent of the engine.
#pragma once

#include "disklib/kxtypes.h"
#include "win32/win32.h"

#include <string>

class KXDrive;
class KXPartition;
class KXFileSystem;

// Options of the system.
inline constexpr u16 KXD_OPT_NO_PARTITIONS = 0x1;  // no partition lists (the editor)
inline constexpr u16 KXD_OPT_READ_BOOT = 0x2;      // file systems read their boot sector
inline constexpr u16 KXD_OPT_COUNT_FREE = 0x4;     // ... and count their free sectors

class KXSystem {
public:
    KXSystem(u16 options, int repair);
    virtual ~KXSystem();
    KXSystem(const KXSystem&) = delete;
    KXSystem& operator=(const KXSystem&) = delete;

    virtual u32 Open() = 0;
    virtual u32 Close() = 0;
    // 0, 6 or a system code; count is cut to its low 24 bits.
    virtual u32 ReadSectors(KXDrive* drive, u32 sector, void* buffer, u32 count) = 0;
    // 0, 6 or 7.
    virtual u32 WriteSectors(KXDrive* drive, u32 sector, const void* buffer, u32 count) = 0;
    virtual u32 Reboot() = 0;
    // A new drive, or null when drive `number` does not exist.
    virtual KXDrive* CreateDrive(int number) = 0;
    virtual u32 GetDriveMapInfo(u8 letter, u16* biosDisk, u32* partitionStart) = 0;

    KXDrive* firstDrive = nullptr;
    u16 driveCount = 0;
    u16 options = 0;
    int repair = 0;  // non-zero: the table check mends what it can

protected:
    u32 BuildDriveList();

private:
    u32 BuildPartitionList(KXDrive* drive);
};

class KXWinNTSystem : public KXSystem {
public:
    using KXSystem::KXSystem;
    u32 Open() override;
    u32 Close() override;
    u32 ReadSectors(KXDrive* drive, u32 sector, void* buffer, u32 count) override;
    u32 WriteSectors(KXDrive* drive, u32 sector, const void* buffer, u32 count) override;
    u32 Reboot() override;
    KXDrive* CreateDrive(int number) override;
    u32 GetDriveMapInfo(u8 letter, u16* biosDisk, u32* partitionStart) override;
};

class KXWin9xSystem : public KXSystem {
public:
    using KXSystem::KXSystem;
    ~KXWin9xSystem() override;
    u32 Open() override;
    u32 Close() override;
    u32 ReadSectors(KXDrive* drive, u32 sector, void* buffer, u32 count) override;
    u32 WriteSectors(KXDrive* drive, u32 sector, const void* buffer, u32 count) override;
    u32 Reboot() override;
    KXDrive* CreateDrive(int number) override;
    u32 GetDriveMapInfo(u8 letter, u16* biosDisk, u32* partitionStart) override;

    HANDLE vwin32 = INVALID_HANDLE_VALUE;
    HANDLE vxd = INVALID_HANDLE_VALUE;

private:
    u32 Transfer(u32 code, KXDrive* drive, u32 sector, void* buffer, u32 count, u32 failure);
};

class KXDrive {
public:
    KXDrive() = default;
    ~KXDrive();  // deletes the partitions and closes the device
    KXDrive(const KXDrive&) = delete;
    KXDrive& operator=(const KXDrive&) = delete;

    u64 TotalSectors() const { return static_cast<u64>(cylinders) * heads * sectorsPerTrack; }
    // The size the editor shows.
    u32 SizeMB() const { return static_cast<u32>(TotalSectors() / 2048); }

    KXPartition* firstPartition = nullptr;
    KXDrive* next = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;  // Windows NT only
    int number = 0;                        // 0-based
    u16 reserved = 0;
    u32 cylinders = 0;
    u32 heads = 0;
    u32 sectorsPerTrack = 0;
};

// What a drive's geometry answer must be for the drive to be listed.
struct KXGeometry {
    u32 cylinders, heads, sectorsPerTrack;
};
bool AcceptGeometry(const DISK_GEOMETRY& g, DWORD answered, KXGeometry* out);

// The one system; null while the library is stopped.
extern KXSystem* gDiskSystem;

// Makes and opens the system of the running platform; on failure none stays.
u32 StartDiskSystem(u16 options, int repair);
// Closes and deletes the system; the close result (0 without a system).
u32 StopDiskSystem();
KXDrive* GetDrive(u16 index);

// Where the library's own messages go (a partition list that could not be
// built). The default writes them to standard error.
using KXMessageSink = void (*)(const std::string& text);
KXMessageSink SetMessageSink(KXMessageSink sink);
void ShowLibraryMessage(const std::string& text);
