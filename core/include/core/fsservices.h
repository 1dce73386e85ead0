// Services of the HPFS, ext2 and Linux swap engines that the disk and
// partition core calls.
#pragma once

#include "core/kxpart.h"

// Writes the 16-byte volume name of an ext2 superblock (null clears it).
KXRESULT ext2SetVolLabel(partition_info_tag* pi, const char* name);
