// The engine's entries the FAT engine calls, set when the engine starts.
#include "fat/fat_engine_calls.h"

#include "core/kxdebug.h"

namespace {

// Holds one table of callbacks for the whole process and forwards two partition calls through it;
// where the entry is null, the call traces and returns 1.
FAT_ENGINE_CALLS calls{};

}  // namespace

// The table is copied, so the caller's may go away afterwards; null empties it.
void FatSetEngineCalls(const FAT_ENGINE_CALLS* c) { calls = c ? *c : FAT_ENGINE_CALLS{}; }

KXRESULT FatNotifyPartitionInfo(u32 change, partition_info_tag* pi, u32* quarantine, u32 oldStart, u32 newStart) {
    if (!calls.notifyPartitionInfo) {
        dprintf("NotifyPartitionInfo: no engine to tell\n");
        return 1;
    }
    return calls.notifyPartitionInfo(change, pi, quarantine, oldStart, newStart);
}

KXRESULT FatFixupPartitionType(partition_info_tag* pi, u8* type) {
    if (!calls.fixupPartitionType) {
        dprintf("FixupPartitionType: no engine to ask\n");
        return 1;
    }
    return calls.fixupPartitionType(pi, type);
}
