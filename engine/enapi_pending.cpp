// Engine entry points the batch operations call that are not built yet.
// Each answers "not supported", so no queued operation passes for done.
#include "core/kxpartedit.h"
#include "engine/enapi.h"

// Waits for the FAT to HPFS conversion.
KXRESULT enConvert(partition_info_tag*, convert_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
// Waits for the partition move.
KXRESULT enMove(partition_info_tag*, u32, u32) { return KX_ERR_NOT_SUPPORTED; }
// Waits for the resize of every file system and the FAT geometry change.
KXRESULT enResize(partition_info_tag*, PARTITION_LIMITS*, u32) { return KX_ERR_NOT_SUPPORTED; }
// Wait for the check, move and resize entry points.
KXRESULT enCheck(partition_info_tag*, u32) { return KX_ERR_NOT_SUPPORTED; }
KXRESULT enGetResizeLimits(partition_info_tag*, PARTITION_LIMITS** out, u32) {
    *out = nullptr;
    return KX_ERR_NOT_SUPPORTED;
}
