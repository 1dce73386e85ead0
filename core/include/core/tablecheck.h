// Checks of the partition tables read from a disk, the replacement of a disk
// whose tables are bad, and the boot-sector probe of a new record.
#pragma once

#include "core/kxpart.h"

KXRESULT CheckPt(disk_info_tag* di, PartEntry_tag* entry, partition_info_tag* pi, u32 ignore);
KXRESULT BadMbr(disk_info_tag* di, KXRESULT code, u32 ignore);
KXRESULT CompleteDnPi(u16 diskNumber, u32 ignore);
KXRESULT kxAttemptRecovery(InMemEPBR_tag* table, u16 diskNumber, u32 tableSector, u8 index);
KXRESULT CheckBootSect(partition_info_tag* pi);
