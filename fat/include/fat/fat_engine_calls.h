// What the FAT engine asks of the engine layers above it (the NT volume
// layer and the partition operations). The engine fills these in when it
// starts; until then each answers 1 (not supported) and changes nothing.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"

struct FAT_ENGINE_CALLS {
    // Tells the system about a changed partition (change kind 3 created,
    // 9 FAT geometry changed); quarantine receives the word for the unlock.
    KXRESULT (*notifyPartitionInfo)(u32 change, partition_info_tag* pi, u32* quarantine, u32 oldStart,
                                    u32 newStart);
    // Replaces a computed FAT type byte by the one the partition must carry.
    KXRESULT (*fixupPartitionType)(partition_info_tag* pi, u8* type);
};

// Null clears them.
void FatSetEngineCalls(const FAT_ENGINE_CALLS* calls);

KXRESULT FatNotifyPartitionInfo(u32 change, partition_info_tag* pi, u32* quarantine, u32 oldStart, u32 newStart);
KXRESULT FatFixupPartitionType(partition_info_tag* pi, u8* type);
