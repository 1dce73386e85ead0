// The pass loop of the cluster relocation executor.
#include "fat/fat_executor.h"

#include <new>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/mover.h"
#include "core/progress.h"
#include "core/statemap.h"
#include "fat/fat_blocks.h"
#include "fat/fat_move_map.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

EXECUTOR_FAT::~EXECUTOR_FAT() { UnInit(); }

int EXECUTOR_FAT::Init(FAT_VOLUME* v) {
    UnInit();
    if (!v || !v->vars) return KX_ERR_BAD_ARGUMENT;
    volume = v;
    moved = new (std::nothrow) STATE_MAP;
    if (!moved) return KX_ERR_NO_MEMORY;
    if (int r = moved->Init(v->vars->clusters + 2, 0)) return r;
    progress = new (std::nothrow) PROGRESS(PROGRESS_CANCEL_ALLOWED);
    return progress ? KX_OK : KX_ERR_NO_MEMORY;
}

void EXECUTOR_FAT::UnInit() {
    delete moved;
    moved = nullptr;
    if (mover) {
        mover->UnInit();
        delete mover;
        mover = nullptr;
    }
    if (progress) {
        progress->Done();
        delete progress;
        progress = nullptr;
    }
}

u32 EXECUTOR_FAT::CalcProgress(u32 total, u32 done) {
    if (total == 0) return 100;
    u64 p = u64{done} * 100 / total;
    return p > 100 ? 100 : static_cast<u32>(p);
}

// The mover's scopes report inside the share of the work it is about to do.
int EXECUTOR_FAT::ProgressStep(u32 n) {
    u32 from = CalcProgress(total_, progressDone_);
    progressDone_ += n;
    progress->SetRange(from, CalcProgress(total_, progressDone_));
    return 0;
}

int EXECUTOR_FAT::WriteFatIfSafe(int onlyFrees) { return safe_ ? volume->UpdateFat(onlyFrees) : KX_OK; }
// The directories name the new places before the FAT frees the old ones.
int EXECUTOR_FAT::FlushDirsIfSafe() { return safe_ ? static_cast<int>(kxLogFlush(volume->GetHandle())) : KX_OK; }
int EXECUTOR_FAT::BeginStep() { return safe_ ? volume->BeginProtect() : KX_OK; }
int EXECUTOR_FAT::EndStep() { return safe_ ? volume->EndProtect() : KX_OK; }

// A batch's writes follow one another with nothing between them that
// waits: the platform's hold against ending signals is taken once for the
// batch instead of once for each of its runs.
int EXECUTOR_FAT::WriteBatch(int (MOVER::*pass)()) {
    PHY_WRITE_RUN run;
    return (mover->*pass)();
}

int EXECUTOR_FAT::Execute(int safe) {
    if (!volume || !volume->vars || !volume->vars->fat || !moved || !progress) return KX_ERR_BAD_ARGUMENT;
    FAT_VARS* v = volume->vars;
    safe_ = safe;
    u32 lastCluster = v->GetLastClust();
    if (int r = volume->BuildDirTable()) return r;
    moveMap = v->moveMap;
    if (!moveMap || !moveMap->Valid()) return KX_ERR_BAD_ARGUMENT;

    total_ = moveMap->CountUsedClusters(2, lastCluster);
    dprintf("Execute - Total Clusters to be Moved = %d\n", static_cast<int>(total_));
    if (total_ == 0) return KX_OK;

    // Jobs name clusters by their first volume sector; the mover counts the
    // handle's sectors, so the two must be one size.
    partition_info_tag* pi = volume->GetPi();
    if (!pi || u32{pi->sectorMultiplier} * SECTOR_SIZE != v->bytesPerSect) return KX_ERR_NOT_SUPPORTED;

    mover = new MOVER(volume->GetHandle(), u32{v->sectsPerClust} * v->bytesPerSect);
    if (!mover) return KX_ERR_NO_MEMORY;
    int r = mover->Init(total_);
    if (r == KX_OK) r = CheckMapIntegrity(lastCluster);
    if (r == KX_OK) {
        dprintf("Execute - QueueSize = %d\n", static_cast<int>(mover->GetAvailableJobs()));
        dprintf("Execute - Longest Move Chain = %d\n", static_cast<int>(longestChain));
        dirFixNeeded = 0;
        remaining_ = total_;
        progressDone_ = 0;
        // One note of the type serves every step; a step a failure left open
        // keeps it beside the marked FAT for the recovery.
        volume->keepNote = safe_ ? 1 : 0;
        r = RunPasses(lastCluster);
        const int dropped = volume->protectOpen ? KX_OK : volume->DropKeptNote();
        volume->keepNote = 0;
        if (r == KX_OK) r = dropped;
    }
    mover->UnInit();
    delete mover;
    mover = nullptr;
    return r;
}

int EXECUTOR_FAT::RunPasses(u32 lastCluster) {
    for (;;) {
        u32 directMoved = 0, indirectMoved = 0;
        if (int r = DirectPass(lastCluster, &directMoved)) return r;
        if (remaining_ > 0 && directMoved < mover->GetMaxJobs()) {
            if (int r = IndirectStep(lastCluster, &indirectMoved)) return r;
        }
        if (remaining_ > 0 && directMoved == 0 && indirectMoved == 0) {
            dprintf("Execute - There are %d entries still in the move map\n", static_cast<int>(remaining_));
            return FAT_ERR_MAP_STUCK;
        }
        if (remaining_ > 0) continue;
        // The last step wrote the FAT whole; nothing is left to write.
        if (brokenCycles == 0) return KX_OK;
        // Each broken cycle's first cluster waits at its temporary; the place
        // it was meant for is free now.
        for (s32 i = brokenCycles; i-- > 0;) {
            moveMap->SetNextCluster(brokenTemps[i], brokenDests[i]);
            ++remaining_;
        }
        brokenCycles = 0;
    }
}

int EXECUTOR_FAT::DirectPass(u32 lastCluster, u32* directMoved) {
    u32 position = 2;
    for (;;) {
        u32 n = QueueDirectJobs(&position, lastCluster);
        if (n == 0) break;
        ProgressStep(n / 2);
        if (int r = mover->ExecuteRead()) return r;
        ProgressStep(n / 2);
        if (int r = WriteBatch(&MOVER::ExecuteWrite)) return r;
        mover->ClearJobQueue();
        *directMoved += n;
    }
    if (*directMoved == 0) return KX_OK;
    if (longestChain > 0) --longestChain;
    for (u32 s = moved->GetNextSet(2); s != STATE_MAP_NONE; s = moved->GetNextSet(s + 1))
        Relink(s, moveMap->GetNextCluster(s));
    // The FAT, the directories naming the moved starts and the FAT without
    // the old places are one step: cut short, it leaves only old places
    // nothing names, which the recovery of the marked volume gives back.
    if (int r = BeginStep()) return r;
    if (int r = WriteFatIfSafe()) return r;
    if (int r = FixDirectories()) return r;
    if (int r = FlushDirsIfSafe()) return r;
    ClearMovedSet();
    if (int r = WriteFatIfSafe(1)) return r;
    if (int r = EndStep()) return r;
    dprintf("Execute - Clusters Moved Directly = %d (%d remaining)\n", static_cast<int>(*directMoved),
            static_cast<int>(remaining_));
    return KX_OK;
}

int EXECUTOR_FAT::IndirectStep(u32 lastCluster, u32* indirectMoved) {
    INDIRECT_MOVES* moves = nullptr;
    u64 bytes = (u64{mover->GetMaxJobs()} + 1) * sizeof(INDIRECT_MOVES);
    if (bytes > 0xFFFFFFFFu || kxGetMemory(static_cast<u32>(bytes), &moves) != KX_OK) return KX_ERR_NO_MEMORY;
    u32 k = QueueIndirectJobs(lastCluster, moves);
    int r = k > 0 ? IndirectBatch(moves, k) : KX_OK;
    ReleaseTemporaries(moves, k);
    mover->ClearJobQueue();
    kxFreeMemory(&moves);
    if (r == KX_OK) {
        *indirectMoved = k;
        dprintf("Execute - Clusters Moved Indirectly = %d (%d remaining)\n", static_cast<int>(k),
                static_cast<int>(remaining_));
    }
    return r;
}

// Sources to their temporaries, the chains relinked there; then the same
// buffered data to the destinations, the chains relinked again.
int EXECUTOR_FAT::IndirectBatch(INDIRECT_MOVES* moves, u32 k) {
    ProgressStep(safe_ ? k / 3 : k / 2);
    if (int r = mover->ExecuteRead()) return r;
    if (safe_) {
        ProgressStep(k / 3);
        if (int r = WriteBatch(&MOVER::ExecuteTempWrite)) return r;
    }
    for (u32 i = 0; i < k; ++i) {
        moveMap->SetNextCluster(moves[i].source, moves[i].temporary);
        Relink(moves[i].source, moves[i].temporary);
    }
    if (int r = BeginStep()) return r;
    if (int r = WriteFatIfSafe()) return r;
    if (int r = FixDirectories()) return r;
    if (int r = FlushDirsIfSafe()) return r;
    ClearMovedSet();
    if (int r = WriteFatIfSafe(1)) return r;
    if (int r = EndStep()) return r;

    ProgressStep(safe_ ? k / 3 : k / 2);
    if (int r = WriteBatch(&MOVER::ExecuteWrite)) return r;
    remaining_ += k;
    for (u32 i = 0; i < k; ++i) {
        moveMap->SetNextCluster(moves[i].temporary, moves[i].destination);
        moved->Set(moves[i].temporary);
        Relink(moves[i].temporary, moves[i].destination);
    }
    if (int r = BeginStep()) return r;
    if (int r = WriteFatIfSafe()) return r;
    if (int r = FixDirectories()) return r;
    if (int r = FlushDirsIfSafe()) return r;
    mover->ClearJobQueue();
    ClearMovedSet();
    if (int r = WriteFatIfSafe(1)) return r;
    return EndStep();
}

void EXECUTOR_FAT::ReleaseTemporaries(INDIRECT_MOVES* moves, u32 k) {
    for (u32 i = 0; i < k; ++i) volume->vars->fat->FreeReservedClusters(moves[i].temporary, moves[i].temporary);
}
