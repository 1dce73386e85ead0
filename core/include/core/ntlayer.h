// What the disk library asks of the NT layer: BIOS drive numbers, disk
// overlays, and the system and Windows partitions.
#pragma once

#include "core/kxpart.h"

int ntGetBiosDriveId(disk_info_tag* chain, u16 diskNumber);
KXRESULT SetEZDriveInstalledFlag(disk_info_tag* di);
KXRESULT SetDiskManagerInstalledFlag(disk_info_tag* di);
KXRESULT ntSetSystemPartition();
KXRESULT SetWindowsPartition();
