// What makes sector 0 an HPFS boot sector for this engine.
#pragma once

#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

// The extended signature 0x28 or 0x29 and a sector count in one of the two
// count fields.
inline bool HpfsBootValid(const u8* boot) {
    const u8 sig = boot[HB_EXT_SIGNATURE];
    return (sig == 0x28 || sig == 0x29) && (Get16(boot, 19) != 0 || Get32(boot, HB_HUGE_SECTS) != 0);
}
