// Waits for the partition copy: answers "not supported" and copies nothing.
#include "core/kxpartedit.h"
#include "engine/enapi_fixups.h"

KXRESULT kxCopyPartition(partition_info_tag*, partition_info_tag*, u32, u32, char) { return KX_ERR_NOT_SUPPORTED; }
