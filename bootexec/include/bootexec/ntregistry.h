// The boot-time side of the hand-over: boot.ini restored from BOOT.KXB, the
// disk-registry values renamed in the hive files, the system partition
// marked, the run's restart flags. ntDiskInfoRead, ntDiskInfoWrite,
// ntDiskInfoRebuild, ntFormDiskSignature and ntQuickBoot keep the names and
// results of the windowed build.
#pragma once

#include "core/kxpart.h"
#include "ntapi/ntapi.h"

struct _DISK_CONFIG_HEADER;

KXRESULT ntQuickBootRestore();
KXRESULT ntQuickBoot();

u32 nt2ndRebootNeeded();
void ntSet2ndRebootNeededFlag(int value);
void ntSetIn1stReboot(int value);
void ntSetIn2ndReboot(int value);
extern int nt2ndRebootNeededFlag;
extern int ntIn1stRebootFlag;
extern int ntIn2ndRebootFlag;

KXRESULT ntDiskInfoRebuild();
// After a run the disks no longer match: "Information" made from the live
// drive layouts and the planned "VirtualInfo" deleted, through the
// registry (the Windows partition must not be quarantined).
KXRESULT ntDiskInfoMatchDisks();
// Renames the value `oldName` of SYSTEM\DISK to `newName` (the same length)
// in the hive file `hive` on the Windows partition, through the engine's own
// file-system code; 85 when the hive is not laid out as expected.
KXRESULT ntRenameDiskKey(partition_info_tag* pi, const char* hive, const char* oldName, const char* newName);

KXRESULT ntDiskInfoRead(_DISK_CONFIG_HEADER** out);
KXRESULT ntDiskInfoReadPlanned(_DISK_CONFIG_HEADER** out);
KXRESULT ntDiskInfoWrite(const _DISK_CONFIG_HEADER* blob, int isVirtual);
nt::NTSTATUS ntDiskInfoQueryRegistryRoutine(const char16_t* name, nt::ULONG type, nt::PVOID data, nt::ULONG length,
                                            nt::PVOID context, nt::PVOID entryContext);
u32 ntFormDiskSignature(disk_info_tag* di);

KXRESULT ntSetSystemPartition();
nt::NTSTATUS ntSystemPartitionQueryRegistryRoutine(const char16_t* name, nt::ULONG type, nt::PVOID data,
                                                   nt::ULONG length, nt::PVOID context, nt::PVOID entryContext);

inline constexpr KXRESULT KX_ERR_REGISTRY_FORMAT = 85;
