// Engine entry points the batch operations call that are not built yet.
// Each answers "not supported", so no queued operation passes for done.
#include "core/kxpartedit.h"
#include "engine/enapi.h"

// Waits for partition creation (table entry, system notice, format).
KXRESULT enCreate(partition_info_tag*, u8, char*, u32, u32, u32, char) { return KX_ERR_NOT_SUPPORTED; }
// Waits for partition deletion.
KXRESULT enDelete(partition_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
// Waits for formatting through the file-system engines and the system's format library.
KXRESULT enFormat(partition_info_tag*, u8, char*, u32) { return KX_ERR_NOT_SUPPORTED; }
// Waits for volume labels written through the file-system engines.
KXRESULT enLabel(partition_info_tag*, char*) { return KX_ERR_NOT_SUPPORTED; }
// Waits for setting the active partition.
KXRESULT enSetActive(partition_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
// Waits for hiding and unhiding partitions.
KXRESULT enHide(partition_info_tag*, u32) { return KX_ERR_NOT_SUPPORTED; }
// Waits for the bad-sector retest of FAT volumes.
KXRESULT enRetestBadSectors(partition_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
// Waits for the partition copy.
KXRESULT enCopyPartition(partition_info_tag*, partition_info_tag*, u32, u32, char) { return KX_ERR_NOT_SUPPORTED; }
// Waits for the FAT to HPFS conversion.
KXRESULT enConvert(partition_info_tag*, convert_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
// Waits for the partition move.
KXRESULT enMove(partition_info_tag*, u32, u32) { return KX_ERR_NOT_SUPPORTED; }
// Waits for the resize of every file system and the FAT geometry change.
KXRESULT enResize(partition_info_tag*, PARTITION_LIMITS*, u32) { return KX_ERR_NOT_SUPPORTED; }
