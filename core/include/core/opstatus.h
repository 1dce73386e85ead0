// Records a batch operation hands to the bridge when it starts.
#pragma once

#include "core/kxtypes.h"

#pragma pack(push, 1)
struct vollabel__tag {
    u32 type;        // always 0 where the builder fills it
    u32 length;      // characters in text
    char text[256];  // NUL-terminated, at most 255 used
};

// One side (source or target) of an operation banner.
struct current_op_volume_tag {
    char driveLetter;
    vollabel__tag label;
    u8 fsKind;
    u32 partClass;    // 1 primary, 2 extended, 4 logical
    u32 sectorCount;
    u32 extra;        // source: bytes per sector; target: move distance in sectors
    u16 diskPlusOne;
};

struct current_op_tag {
    u16 opIndex;  // 1-based
    u16 opCount;
    u16 opType;   // 0: all operations are done
    current_op_volume_tag source;
    current_op_volume_tag target;
};
#pragma pack(pop)
static_assert(sizeof(vollabel__tag) == 264);
static_assert(sizeof(current_op_volume_tag) == 280);
static_assert(sizeof(current_op_tag) == 566);
