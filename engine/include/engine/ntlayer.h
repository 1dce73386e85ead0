// The NT volume and drive-layout layer: how the engine keeps Windows NT's
// view of the disks in step with what it changed on them (the disk driver's
// drive layout, the drive-letter links), formats through the system's format
// library, and asks the system about itself. The os* entry points are what
// the engine calls; in the windowed program they forward to the nt* ones.
#pragma once

#include "core/kxfile.h"
#include "core/kxpart.h"
#include "core/ntlayer.h"
#include "win32/win32.h"

// Change kinds of NotifyPartitionInfo.
inline constexpr u32 NOTIFY_FILES_CHANGED = 0;
inline constexpr u32 NOTIFY_CREATED = 3;
inline constexpr u32 NOTIFY_DELETED = 4;
inline constexpr u32 NOTIFY_FAT_GEOMETRY = 9;
inline constexpr u32 NOTIFY_MOVED = 10;

// osGetVersion bits.
inline constexpr u32 OS_DOS_30 = 0x1;
inline constexpr u32 OS_DOS_33 = 0x2;
inline constexpr u32 OS_DOS_4 = 0x4;
inline constexpr u32 OS_DOS_5 = 0x8;
inline constexpr u32 OS_DOS_6 = 0x10;
inline constexpr u32 OS_DOS_7 = 0x20;
inline constexpr u32 OS_DOS_71 = 0x40;
inline constexpr u32 OS_WIN95 = 0x100;
inline constexpr u32 OS_WIN95_OSR2 = 0x200;
inline constexpr u32 OS_WIN98 = 0x400;
inline constexpr u32 OS_NT3 = 0x10000;
inline constexpr u32 OS_NT4 = 0x20000;
inline constexpr u32 OS_NT5 = 0x40000;

// The partition number ntNotifyCreate asks the driver to replace.
inline constexpr DWORD NT_PARTITION_NUMBER_SENTINEL = 0x075BC371;
inline constexpr u32 NT_LAYOUT_BUFFER_SIZE = 20000;

// With KX_ERR_FILE_OPEN (301) for a file that cannot be opened.
inline constexpr KXRESULT KX_ERR_COMPRESSION = 335;
inline constexpr KXRESULT KX_ERR_FORMAT_FAILED = 514;

KXRESULT osNotifyMount(partition_info_tag* pi);
KXRESULT ntNotifyMount(partition_info_tag* pi);
KXRESULT osNotifyDismount(partition_info_tag* pi);
KXRESULT ntNotifyDismount(partition_info_tag* pi);
KXRESULT osNotifyCreate(partition_info_tag* pi, u8 kind, char letter);
KXRESULT ntNotifyCreate(partition_info_tag* pi, u8 kind, char letter);
KXRESULT osNotifyDelete(partition_info_tag* pi);
KXRESULT ntNotifyDelete(partition_info_tag* pi);
u32 osQueryCanMount(u8 type, u8 kind);
u32 ntQueryCanMount(u8 type, u8 kind);
// A type the system mounts as a volume, fault-tolerance members included.
bool ntIsRecognizedType(u8 type);
u32 ntQueryIsMounted(partition_info_tag* pi);

KXRESULT osAssignDriveLetter(partition_info_tag* pi, char letter);
KXRESULT ntAssignDriveLetter(partition_info_tag* pi, char letter);
// Bit n set: letter 'A' + n is in use.
u32 osGetAvailDriveLetters();
u32 ntGetAvailDriveLetters();
KXRESULT ntCreateSymbolicLink(char letter, short disk, u32 partitionNumber);
KXRESULT ntDeleteSymbolicLink(char letter);

KXRESULT ntGetDriveLayout(KXOSHANDLE disk, void* buffer, u32 size);
KXRESULT ntSetDriveLayout(KXOSHANDLE disk, void* buffer, u32 size);
void ntPrintDriveLayout(const DRIVE_LAYOUT_INFORMATION* layout);
KXRESULT ntGetPartitionInfoFromStartSect(short disk, u32 start, PARTITION_INFORMATION* out, u32 outSize);

u32 osIsServer();
u32 ntIsServer();
u32 osGetVersion();
u32 ntIsAdmin();
int IsWindowsRunning();
int IsDesqViewRunning();
int IsDosShellRunning();
int IsFAT32Supported();

KXRESULT ntFormatEx(partition_info_tag* pi, char* label, u8 kind, int badSectorTest, u32 clusterSize);
// An NTFS format of the locked volume behind `handle`: the system's format
// library in the windowed build (the lock given up first), the engine's own
// formatter with the lock kept in the boot-time build.
KXRESULT ntFormatNtfs(partition_info_tag* pi, u32 handle, char* label, int badSectorTest);
KXRESULT ntUncompressFile(const char* path);

// The second-restart flag, one for both programs.
extern int nt2ndRebootNeededFlag;
u32 nt2ndRebootNeeded();
void ntSet2ndRebootNeededFlag(int value);

// After a create, delete, move or FAT geometry change: the boot-file
// fix-ups and whether the following unlock must quarantine the volume.
KXRESULT NotifyPartitionInfo(u32 change, partition_info_tag* pi, u32* quarantine, u32 oldStart, u32 newStart);
KXRESULT NotifyPartitionSize(partition_info_tag* pi, const u8* bootSector, u32* quarantine, int startChanged);
