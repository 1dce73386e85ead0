// Operations allowed on each record, and drive letters from the running system.
#pragma once

#include "core/kxpart.h"

inline constexpr KXRESULT KX_ERR_NT_MISMATCH = 986;

KXRESULT kxLegalOps(partition_info_tag* pi);
KXRESULT DriveLetters();
// kxLegalOps for every record of one disk; 0.
KXRESULT kxResetLegalOps(disk_info_tag* di);
