// What the partition copy decides before it writes anything: where the new
// entry goes, how large it is and which type byte it gets.
#pragma once

#include "core/kxpart.h"

// Option bits of kxCopyPartition's flags word.
inline constexpr u32 COPY_TEST_BAD_SECTORS = 0x1;
inline constexpr u32 COPY_KEEP_SIZE = 0x1000;
inline constexpr u32 COPY_SKIP_CHECK_IF_CHECKED = 0x2000;
inline constexpr u32 COPY_SKIP_CHECK_AFTER = 0x4000;
inline constexpr u32 COPY_SKIP_BOOT_FILES = 0x8000;

inline constexpr KXRESULT KX_ERR_COPY_NO_ROOM = 123;
inline constexpr KXRESULT KX_ERR_COPY_NOT_CREATED = 124;
inline constexpr KXRESULT KX_ERR_COPY_SECOND_EXTENDED = 126;

struct COPY_PLACE {
    u32 start;  // what kxCreatePartition receives: a logical drive's boot record leads
    u32 size;
    u8 type;
};

// 126 for an extended source where the target disk already has one.
KXRESULT CopyExtendedAllowed(const partition_info_tag* source, const partition_info_tag* freeSpace);
// The new entry inside freeSpace, `offset` sectors in (then on a cylinder
// boundary); 123 when it does not fit.
KXRESULT PlaceCopy(const partition_info_tag* source, const partition_info_tag* freeSpace, u32 offset,
                   COPY_PLACE* out);
// The type byte that addresses a partition by LBA past cylinder 1024.
u8 CopyLbaType(u8 type);
// The copy's size once grown to end at a cylinder boundary of its disk.
u32 CopyTargetSize(const partition_info_tag* copy);
