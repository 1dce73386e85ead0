// The integrity check: the boot sector and FAT read afresh, the FAT copies
// compared, every FAT entry, the whole tree and the lost chains examined.
// Findings go to the error manager, whose answer says whether to go on.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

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

// The copies are compared, and a difference reported, piece by piece.
constexpr u32 COMPARE_PIECE_SECTORS = 1024 * 1024 / SECTOR_SIZE;

u64 PieceEnd(u64 sector) { return (sector / COMPARE_PIECE_SECTORS + 1) * COMPARE_PIECE_SECTORS; }
u32 PieceBufferSectors(u64 fatSects) { return static_cast<u32>(std::min<u64>(fatSects, COMPARE_PIECE_SECTORS)); }

bool IgnoreEas() { return ui && ui->preferences && ui->preferences->GetIgnoreOS2EAs(); }

// The clusters from 2 to `last` whose entries are not 0, in order, each
// found when the one before it is done: a repair made on the way is seen.
template <class F>
int ForEachUsed(FAT_BLOCKS* fat, u32 last, F f) {
    for (u32 c = fat->GetNextUsedCluster(2); c != STATE_MAP_NONE && c <= last; c = fat->GetNextUsedCluster(c + 1))
        if (int r = f(c)) return r;
    return KX_OK;
}

// The same for the clusters in use that are clear in `done`, a map of every
// cluster up to `last`: a clean volume leaves none, and whole words of the
// two maps are passed over at once. Each word is read again after every
// visit, so a repair made on the way is seen here too.
template <class F>
int ForEachUsedNotIn(FAT_BLOCKS* fat, const STATE_MAP* done, u32 last, F f) {
    const STATE_MAP* used = fat->usedMap;
    const u64 end = std::min({u64{last} + 1, u64{fat->entryCount}, u64{used->GetSize()}, u64{done->GetSize()}});
    for (u64 c = 2; c < end;) {
        const u32 i = static_cast<u32>(c / 32);
        const u32 w = used->GetBits()[i] & ~done->GetBits()[i] & (0xFFFFFFFFu << (c % 32));
        if (w == 0) {
            c = u64{i + 1} * 32;
            continue;
        }
        const u64 at = u64{i} * 32 + static_cast<u32>(std::countr_zero(w));
        if (at >= end) break;
        if (int r = f(static_cast<u32>(at))) return r;
        c = at + 1;
    }
    return KX_OK;
}

}  // namespace

int FatLogFinding(int code, u32 severity) { return G_pErrorList ? G_pErrorList->LogError(code, severity, nullptr) : 0; }

int FatLogFinding(int code, u32 severity, u32 arg) {
    return G_pErrorList ? G_pErrorList->LogError(code, severity, arg, nullptr) : 0;
}

bool FAT_VOLUME::FatCopiesCompared() const {
    // Copies of a FAT32 that is not mirrored may differ by design.
    return vars->numFats >= 2 && vars->fatMirrored;
}

int FAT_VOLUME::CompareFatPiece(u64 at, u32 n, const u8* first, u8* other, std::vector<u64>* reported) {
    int r = KX_OK;
    const u64 piece = at / COMPARE_PIECE_SECTORS + 1;
    reported->resize(vars->numFats);
    for (u32 copy = 1; copy < vars->numFats && r == KX_OK; ++copy) {
        // A piece read in parts still shows one finding per copy.
        if ((*reported)[copy] == piece) continue;
        r = ReadSects(static_cast<u32>(vars->reservedSects + u64{copy} * vars->sectsPerFat + at), n, other);
        if (r == KX_OK && std::memcmp(first, other, u64{n} * SECTOR_SIZE) != 0) {
            dprintf("FAT %ld does not match the primary FAT\r\n", static_cast<long>(copy));
            (*reported)[copy] = piece;
            r = FatLogFinding(FAT_FINDING_FAT_COPIES, KX_SEV_WARNING);
        }
    }
    return r;
}

int FAT_VOLUME::CompareFatCopies(u64 from, std::vector<u64>* reported) {
    const u64 fatSects = vars->sectsPerFat;
    if (!FatCopiesCompared() || from >= fatSects) return KX_OK;
    const u32 bufSects = PieceBufferSectors(fatSects);
    u8* first = nullptr;
    u8* other = nullptr;
    if (kxGetMemory(bufSects * SECTOR_SIZE, &first) != KX_OK) return KX_ERR_NO_MEMORY;
    if (kxGetMemory(bufSects * SECTOR_SIZE, &other) != KX_OK) {
        kxFreeMemory(&first);
        return KX_ERR_NO_MEMORY;
    }
    int r = KX_OK;
    for (u64 at = from; at < fatSects && r == KX_OK;) {
        const u32 n = static_cast<u32>(std::min(fatSects, PieceEnd(at)) - at);
        r = ReadSects(static_cast<u32>(vars->reservedSects + at), n, first);
        if (r == KX_OK) r = CompareFatPiece(at, n, first, other, reported);
        at += n;
    }
    kxFreeMemory(&first);
    kxFreeMemory(&other);
    return r;
}

// The first copy is compared with the others as it is read, not read twice.
int FAT_VOLUME::ReadAndCompareFat() {
    std::vector<u64> reported;
    if (!FatCopiesCompared() || vars->activeFat != 0) {
        if (int r = CompareFatCopies(0, &reported)) return r;
        return ReadFat();
    }
    if (!vars->fat) return KX_ERR_BAD_ARGUMENT;
    u8* other = nullptr;
    if (kxGetMemory(PieceBufferSectors(vars->sectsPerFat) * SECTOR_SIZE, &other) != KX_OK) return KX_ERR_NO_MEMORY;
    u64 compared = 0;
    clustBufClust = 0;
    int r = static_cast<int>(vars->fat->ReadFat(handle, vars->reservedSects, [&](u32 at, const u8* data, u32 sectors) {
        int answer = KX_OK;
        for (u64 s = at, end = std::min<u64>(u64{at} + sectors, vars->sectsPerFat); s < end && answer == KX_OK;) {
            const u32 n = static_cast<u32>(std::min(end, PieceEnd(s)) - s);
            answer = CompareFatPiece(s, n, data + (s - at) * SECTOR_SIZE, other, &reported);
            s += n;
        }
        compared = std::max<u64>(compared, u64{at} + sectors);
        return answer;
    }));
    kxFreeMemory(&other);
    // The sectors past the last entry are compared too.
    return r != KX_OK ? r : CompareFatCopies(compared, &reported);
}

int FAT_VOLUME::CheckIntegrity() {
    UnInit();
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(FAT_TEXT_CHECK);
    scope.SetRange(0, 1);
    if (int r = InitBoot(nullptr)) return r;
    scope.SetRange(1, 9);
    if (int r = ReadAndCompareFat()) return r;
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
    if (int r = ForEachUsedNotIn(vars->fat, seen, last, [&](u32 c) -> int { return seen->IsClear(c) ? ReportLost(c) : KX_OK; }))
        return r;
    if (!reached_) return KX_OK;
    // A chain that loops without any entry reaching it has no start: every
    // cluster of it is a link target. Its lowest cluster stands for it.
    return ForEachUsedNotIn(vars->fat, reached_, last, [&](u32 c) -> int {
        if (reached_->IsSet(c) || FatIsBad(vars->fat->GetNextCluster(c))) return KX_OK;
        return ReportLost(c);
    });
}
