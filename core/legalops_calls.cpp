/*
 * Keeps the installed engine calls and the FAT room mode as globals, and works out how few sectors
 * a FAT volume can shrink to.
 */
#include "legalops_calls.h"

namespace {
LEGALOPS_ENGINE_CALLS calls{};
FAT_ROOM_MODE roomMode = FAT_ROOM_OWN_MEASURE;
}  // namespace

void kxSetLegalOpsEngineCalls(const LEGALOPS_ENGINE_CALLS* c) { calls = c ? *c : LEGALOPS_ENGINE_CALLS{}; }

const LEGALOPS_ENGINE_CALLS& LegalOpsCalls() { return calls; }

void kxSetFatRoomMode(FAT_ROOM_MODE mode) { roomMode = mode; }

FAT_ROOM_MODE kxFatRoomMode() { return roomMode; }

u32 kxFatMinimumSize(const FAT_USAGE& u) {
    // Summed in 64 bits so that an oversized result saturates at 0xFFFFFFFF instead of wrapping.
    const u64 min = u64{u.usedClusters} * u.sectorsPerCluster + u.systemSectors;
    return min > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(min);
}
