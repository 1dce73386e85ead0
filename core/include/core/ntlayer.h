// What the disk library asks of the NT layer: BIOS drive numbers, disk
// overlays, the system and Windows partitions, and the system's partition
// information of a drive letter. The rest of the layer is the engine's
// (engine/ntlayer.h).
#pragma once

#include "core/kxpart.h"
#include "win32/ntdll.h"
#include "win32/win32.h"

// 0x80 plus the BIOS disk of `diskNumber` as the ARC names give it; -1 when
// no number can be had.
int ntGetBiosDriveId(disk_info_tag* chain, u16 diskNumber);
KXRESULT SetEZDriveInstalledFlag(disk_info_tag* di);
KXRESULT SetDiskManagerInstalledFlag(disk_info_tag* di);

// The system partition named by HKLM\SYSTEM\Setup "SystemPartition": flag
// 0x80 on the record, 0x20 on its disk.
KXRESULT ntSetSystemPartition();
// The first record with flag 0x80 on a disk with flag 0x20, and its letter.
KXRESULT ntGetSystemPartition(partition_info_tag** out, char* letter);
// The partition whose letter begins the Windows directory: flag 0x40.
KXRESULT SetWindowsPartition();
partition_info_tag* GetWindowsPartition();
int IsWindowsDrive(char letter);
// The Windows directory as the platform knows it, when it fits `size`
// with its terminator; each platform has its own body.
bool kxWindowsDirectory(char* dir, u32 size);

// The system's partition information of a letter (a fixed drive), and of an
// open volume handle.
KXRESULT ntGetPartitionInfoFromDL(char letter, PARTITION_INFORMATION* out, u32 outSize);
KXRESULT ntGetPartitionInfo(KXOSHANDLE volume, PARTITION_INFORMATION* out, u32 outSize);

// The target of an object-manager link (any case) into `out`, which must be
// empty with room for 512 bytes (else 1); 0 or the system's status.
KXRESULT ntGetPhysicalDeviceNameFromLogical(const char* name, UNICODE_STRING* out);
// The same into an ANSI buffer of `outSize`
// bytes (at most 1,024 used). 0 or the system's status.
KXRESULT ntGetPhysicalDeviceNameFromLogicalA(const char* name, char* out, u32 outSize);
// The disk whose partition links resolve to `device`; 986 when none does.
KXRESULT ntGetDiskFromPhysicalName(const char* device, u8* disk);
