// Services of the NTFS, HPFS, ext2 and Linux swap engines that the disk and
// partition core calls. The core cannot reach those engines: the engine
// installs them when it starts, and an entry left null answers 1 (not
// supported).
#pragma once

#include "core/kxpart.h"

struct FS_SERVICE_CALLS {
    // Writes the 16-byte volume name of an ext2 superblock (null clears it).
    KXRESULT (*ext2SetVolLabel)(partition_info_tag* pi, const char* name);
    // Writes an NTFS volume's $VOLUME_NAME (UTF-16; null clears it) on the
    // locked volume.
    KXRESULT (*ntfsSetVolLabel)(partition_info_tag* pi, const char16_t* name);
};
void kxSetFsServiceCalls(const FS_SERVICE_CALLS* calls);
const FS_SERVICE_CALLS& kxFsServiceCalls();
