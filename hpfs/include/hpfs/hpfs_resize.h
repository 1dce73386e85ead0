// The HPFS resize: the end of the partition moves, its start stays. A grow
// adds bands, bitmaps and hot-fix sectors under a recoverable partition
// type; a shrink moves the system structures below the new end, lets the
// mover empty the region cut off, proves it empty, and only then shortens
// the volume and its partition.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"

inline constexpr u32 HPFS_RESIZE_TEST_SURFACE = 0x01;
inline constexpr u32 HPFS_MARKER_MAGIC = 0x2A201A4C;
inline constexpr u8 HPFS_TYPE_RECOVERABLE = 0x3C;
inline constexpr u8 HPFS_KIND_RECOVERABLE = 14;

// changed: 1 once the partition has been touched.
KXRESULT kxResizeHpfs(partition_info_tag* pi, u32 newSize, u32 options, u32* changed);
KXRESULT ExpandHpfs(partition_info_tag* pi, u32 newSize, u32 options, u32* changed);
KXRESULT ShrinkHpfs(partition_info_tag* pi, u32 newSize, u32* changed);
