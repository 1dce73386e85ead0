// The file-system engines the check, information and convert entry points
// dispatch to that are not here yet.
#include "core/kxpartedit.h"
#include "engine/fsengines.h"

// Wait for the NTFS check.
KXRESULT ntfsCheck(partition_info_tag*, ntfs_chkdsk_tag*, int) { return KX_ERR_NOT_SUPPORTED; }
