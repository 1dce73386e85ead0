// The integrity check: the boot sector and FAT read afresh, the FAT copies
// compared, every FAT entry, the whole tree and the lost chains examined.
// Findings go to the error manager, whose answer says whether to go on.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/prefs.h"
#include "core/progress.h"
#include "core/uibridge.h"
#include "fat/fat_blocks.h"
#include "fat/fat_check.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_check_log.h"

namespace {

constexpr u32 MAX_COMPARE_BYTES = 1024 * 1024;

bool IgnoreEas() { return ui && ui->preferences && ui->preferences->GetIgnoreOS2EAs(); }

// The clusters from 2 to `last` whose entries are not 0, in order, each
// found when the one before it is done: a repair made on the way is seen.
template <class F>
int ForEachUsed(FAT_BLOCKS* fat, u32 last, F f) {
    for (u32 c = fat->GetNextUsedCluster(2); c != STATE_MAP_NONE && c <= last; c = fat->GetNextUsedCluster(c + 1))
        if (int r = f(c)) return r;
    return KX_OK;
}

}  // namespace

int FatLogFinding(int code, u32 severity) { return G_pErrorList ? G_pErrorList->LogError(code, severity, nullptr) : 0; }

int FatLogFinding(int code, u32 severity, u32 arg) {
    return G_pErrorList ? G_pErrorList->LogError(code, severity, arg, nullptr) : 0;
}

int FAT_VOLUME::CompareFatCopies() {
    // Copies of a FAT32 that is not mirrored may differ by design.
    if (vars->numFats < 2 || !vars->fatMirrored) return KX_OK;
    u64 fatSects = vars->sectsPerFat;
    u32 pieceSects = static_cast<u32>(fatSects * SECTOR_SIZE > MAX_COMPARE_BYTES ? MAX_COMPARE_BYTES / SECTOR_SIZE
                                                                                  : fatSects);
    if (pieceSects == 0) return KX_OK;
    u8* first = nullptr;
    u8* other = nullptr;
    if (kxGetMemory(pieceSects * SECTOR_SIZE, &first) != KX_OK) return KX_ERR_NO_MEMORY;
    if (kxGetMemory(pieceSects * SECTOR_SIZE, &other) != KX_OK) {
        kxFreeMemory(&first);
        return KX_ERR_NO_MEMORY;
    }
    int r = KX_OK;
    for (u64 at = 0; at < fatSects && r == KX_OK; at += pieceSects) {
        u32 n = static_cast<u32>(fatSects - at < pieceSects ? fatSects - at : pieceSects);
        r = ReadSects(static_cast<u32>(vars->reservedSects + at), n, first);
        for (u32 copy = 1; copy < vars->numFats && r == KX_OK; ++copy) {
            r = ReadSects(static_cast<u32>(vars->reservedSects + u64{copy} * fatSects + at), n, other);
            if (r == KX_OK && std::memcmp(first, other, u64{n} * SECTOR_SIZE) != 0) {
                dprintf("FAT %ld does not match the primary FAT\r\n", static_cast<long>(copy));
                r = FatLogFinding(FAT_FINDING_FAT_COPIES, KX_SEV_WARNING);
            }
        }
    }
    kxFreeMemory(&first);
    kxFreeMemory(&other);
    return r;
}

int FAT_VOLUME::CheckIntegrity() {
    UnInit();
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(FAT_TEXT_CHECK);
    scope.SetRange(0, 1);
    if (int r = InitBoot(nullptr)) return r;
    scope.SetRange(1, 9);
    if (int r = CompareFatCopies()) return r;
    if (int r = ReadFat()) return r;
    scope.SetRange(9, 10);
    if (int r = scope.Update(100, 0)) return r;

    STATE_MAP seen, reached;
    if (seen.Init(vars->clusters + 2, 0) != KX_OK || reached.Init(vars->clusters + 2, 0) != KX_OK)
        return KX_ERR_NO_MEMORY;
    reached_ = &reached;
    int r = CheckFatIntegrity(&seen);
    if (r == KX_OK) {
        u32 chains = 0;
        CountClustChains(&chains);
        chainCount = chains + 1;
        chainsDone = 1;
        scope.SetRange(10, IgnoreEas() ? 100 : 90);
        r = CheckDirStructure(&seen);
    }
    if (r == KX_OK) r = CheckForLostClusts(&seen);
    reached_ = nullptr;
    if (r != KX_OK) return r;
    if (!IgnoreEas()) {
        dprintf("CheckEas\r\n");
        if (int ea = CheckEas()) {
            dprintf("EA error\r\n");
            if (int answer = FatLogFinding(ea, KX_SEV_ERROR)) return answer;
        }
    }
    return scope.Done();
}

int FAT_VOLUME::CheckFatIntegrity(STATE_MAP* seen) {
    if (!vars || !vars->fat || !seen) return KX_ERR_BAD_ARGUMENT;
    const u32 last = vars->GetLastClust();
    // Free entries hold nothing to check; the used ones are found by the
    // FAT's own map instead of one look-up per cluster.
    return ForEachUsed(vars->fat, last, [&](u32 c) -> int {
        const u32 v = vars->fat->GetNextCluster(c);
        if (v == 0 || FatIsEndOfChain(v)) return KX_OK;
        int r = KX_OK;
        if (FatIsBad(v)) {
            seen->Set(c);
        } else if (v == 1 || v > last) {
            dprintf("Invalid cluster entry #%ld = %ld\r\n", static_cast<long>(c), static_cast<long>(v));
            r = FatLogFinding(FAT_FINDING_INVALID, KX_SEV_ERROR);
        } else {
            if (seen->IsSet(v)) {
                dprintf("Cluster #%ld is cross-linked at %ld\r\n", static_cast<long>(c), static_cast<long>(v));
                r = FatLogFinding(FAT_FINDING_CROSS_LINK, KX_SEV_CRITICAL);
            }
            seen->Set(v);
            if (r == KX_OK && FatIsBad(vars->fat->GetNextCluster(v))) {
                dprintf("Bad cluster at %ld is linked to %ld\r\n", static_cast<long>(v), static_cast<long>(c));
                r = FatLogFinding(FAT_FINDING_BAD_LINK, KX_SEV_CRITICAL);
            }
        }
        return r;
    });
}

// Marks the chain from start as reached, up to the first cluster already
// reached; the clusters newly reached.
u32 FAT_VOLUME::ReachChain(u32 start) {
    if (!reached_) return 0;
    u32 n = 0;
    for (u32 c = start; IsDataClust(c) && !reached_->IsSet(c); ++n) {
        reached_->Set(c);
        c = vars->fat->GetNextCluster(c);
    }
    return n;
}

int FAT_VOLUME::ReportLost(u32 c) {
    dprintf("A lost cluster chain was found, starting with #%ld\r\n", static_cast<long>(c));
    ReachChain(c);
    return FatLogFinding(FAT_FINDING_LOST, KX_SEV_ERROR, c);
}

int FAT_VOLUME::CheckForLostClusts(STATE_MAP* seen) {
    if (!vars || !vars->fat || !seen) return KX_ERR_BAD_ARGUMENT;
    const u32 last = vars->GetLastClust();
    if (int r = ForEachUsed(vars->fat, last, [&](u32 c) -> int { return seen->IsClear(c) ? ReportLost(c) : KX_OK; })) return r;
    if (!reached_) return KX_OK;
    // A chain that loops without any entry reaching it has no start: every
    // cluster of it is a link target. Its lowest cluster stands for it.
    return ForEachUsed(vars->fat, last, [&](u32 c) -> int {
        if (reached_->IsSet(c) || FatIsBad(vars->fat->GetNextCluster(c))) return KX_OK;
        return ReportLost(c);
    });
}
