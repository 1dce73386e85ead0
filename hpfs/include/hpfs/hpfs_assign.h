// Sector assignment for new HPFS structures: free sectors of the HpfsVars
// bitmap image found upward from a bottom cursor or downward from a top
// cursor, within a top boundary, optionally near a hint.
#pragma once

#include "core/kxtypes.h"

// Option bits of the flags argument.
inline constexpr u32 HA_HINT_BOTTOM = 0x01;
inline constexpr u32 HA_DOWN = 0x02;
inline constexpr u32 HA_CONTIGUOUS = 0x04;
inline constexpr u32 HA_ALIGN4 = 0x08;
inline constexpr u32 HA_MARK = 0x10;
inline constexpr u32 HA_UP_ALIGNED = 28;    // contiguous, aligned, marked, upward
inline constexpr u32 HA_UP_HINTED = 29;     // the same after a bottom hint
inline constexpr u32 HA_DOWN_ALIGNED = 30;  // downward after a top hint
inline constexpr u32 HA_ONE_MARKED = 17;
inline constexpr u32 HA_ONE_DOWN = 18;

struct HPFS_ASSIGN_STATE {
    u32 curLow;
    u32 curHigh;
    u32 top;
    u32 nextFnode;
    u32 nextDirblk;
    u32 dirblkOffset;
    bool dirblkInit;
};
extern HPFS_ASSIGN_STATE gAssign;

void HpfsAssignInit(u32 sectors);
void HpfsAssignReset(u32 sectors);
void HpfsAssignTopBoundary(u32 sector);
u32 HpfsAssignQueryTop();
void HpfsAssignSuggest(u32 sector, u32 flags);
KXRESULT HpfsAssignSect(u32* first, u32 count, u32 flags);
KXRESULT HpfsAssignDirblk(u32* sector);
KXRESULT HpfsAssignFnode(u32* sector);
// 0 or 1046.
KXRESULT GetBestRun(u32 hint, u32* first, u32 count, u32 flags);
