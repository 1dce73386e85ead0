// The file-system engines the check, information and convert entry points
// dispatch to that are not here yet.
#include "core/kxpartedit.h"
#include "engine/fsengines.h"

// Wait for the HPFS engine.
KXRESULT kxHpfsCheckDisk(partition_info_tag*, hpfs_chkdsk_tag*) { return KX_ERR_NOT_SUPPORTED; }
KXRESULT kxInitHpfsParms(partition_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
void kxFreeHpfsParms() {}
KXRESULT kxConvertFatToHpfs(partition_info_tag*, u32*, convert_info_tag*) { return KX_ERR_NOT_SUPPORTED; }
// Wait for the NTFS check.
KXRESULT ntfsCheck(partition_info_tag*, ntfs_chkdsk_tag*, int) { return KX_ERR_NOT_SUPPORTED; }
