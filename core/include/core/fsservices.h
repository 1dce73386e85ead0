// Services of the HPFS, ext2 and Linux swap engines that the disk and
// partition core calls.
#pragma once

#include "core/kxpart.h"

// Writes the 16-byte volume name of an ext2 superblock (null clears it).
KXRESULT ext2SetVolLabel(partition_info_tag* pi, const char* name);

// The NTFS engine's volume-name writer (UTF-16, null clears it), handed over
// here when that engine is part of the program; until then NTFS labels are
// not supported.
using KX_NTFS_LABEL_WRITER = int (*)(partition_info_tag* pi, const char16_t* name);
void kxSetNtfsLabelWriter(KX_NTFS_LABEL_WRITER writer);
KXRESULT ntfsSetVolumeName(partition_info_tag* pi, const char16_t* name);
