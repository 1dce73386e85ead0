// The one progress report record the progress scopes fill and the bridge shows.
#pragma once

#include "core/kxtypes.h"

#pragma pack(push, 1)
struct progress_info_tag {
    u8 overall;            // percentage of the whole operation
    u8 levelPercent[4];    // bar of level 1..4
    u32 levelText[4];      // string id of each bar's text; 0 = none
};
#pragma pack(pop)
static_assert(sizeof(progress_info_tag) == 21);
