// Repair of a volume whose tail (the part beyond its new end) was copied
// sector for sector into free space inside it: the FAT chains and the
// directory entries follow the copied clusters, swap files are cut down,
// and the file system is fitted to the new size.
#include <algorithm>
#include <new>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "core/statemap.h"
#include "fat/fat_blocks.h"
#include "fat/fat_dir.h"
#include "fat/fat_move.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_move_internal.h"

namespace {

// Cluster by cluster through a list of sector runs.
class RUN_CURSOR {
public:
    RUN_CURSOR(const FAT_VARS* v, const _BLOCK_RUN* run) : v_(v), run_(run) { Load(); }
    // The next cluster; 0 at the end, FAT_NO_SECTOR for a run outside the data area.
    u32 Next() {
        while (run_ && left_ == 0) {
            run_ = run_->next;
            Load();
        }
        if (!run_) return 0;
        if (bad_) return FAT_NO_SECTOR;
        --left_;
        return cluster_++;
    }
    u32 RunSectors() const { return run_ ? run_->count : 0; }

private:
    void Load() {
        if (!run_) return;
        left_ = 0;
        bad_ = false;
        if (run_->count == 0) return;
        u64 end = u64{run_->start} + run_->count - 1;
        u32 first = v_->SectToClust(run_->start);
        u32 last = end <= 0xFFFFFFFFu ? v_->SectToClust(static_cast<u32>(end)) : 0;
        if (!v_->IsDataClust(first) || !v_->IsDataClust(last)) {
            bad_ = true;
            left_ = 1;
            return;
        }
        cluster_ = first;
        left_ = last - first + 1;  // a partial cluster counts whole
    }

    const FAT_VARS* v_;
    const _BLOCK_RUN* run_;
    u32 cluster_ = 0;
    u32 left_ = 0;
    bool bad_ = false;
};

u32 TotalSectors(const _BLOCK_RUN* r) {
    u64 n = 0;
    for (u32 steps = 0; r && steps < 0x100000; r = r->next, ++steps) n += r->count;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(n);
}

struct PAIRS {
    ~PAIRS() {
        kxFreeMemory(&from);
        kxFreeMemory(&to);
        kxFreeMemory(&oldStarts);
        kxFreeMemory(&newStarts);
    }
    u32* from = nullptr;
    u32* to = nullptr;
    u32 count = 0;
    u32* oldStarts = nullptr;
    u32* newStarts = nullptr;
    u32 starts = 0;
};

int Alloc(u32 n, u32** out) {
    u64 bytes = u64{n ? n : 1} * sizeof(u32);
    if (bytes > 0xFFFFFFFFu) return KX_ERR_NO_MEMORY;
    return kxGetMemory(static_cast<u32>(bytes), out) == KX_OK ? KX_OK : KX_ERR_NO_MEMORY;
}

// Pairs the clusters of both run lists; 4 when they differ in length or a
// run lies outside the data area or a cluster appears twice.
int PairClusters(const FAT_VARS* v, const _BLOCK_RUN* fromRuns, const _BLOCK_RUN* toRuns, PAIRS* p) {
    u32 most = v->clusters;
    if (Alloc(most, &p->from) || Alloc(most, &p->to)) return KX_ERR_NO_MEMORY;
    STATE_MAP seen;
    if (seen.Init(v->clusters + 2, 0) != KX_OK) return KX_ERR_NO_MEMORY;
    RUN_CURSOR a(v, fromRuns), b(v, toRuns);
    for (;;) {
        u32 o = a.Next(), m = b.Next();
        if (o == 0 && m == 0) return KX_OK;
        if (o == 0 || m == 0 || o == FAT_NO_SECTOR || m == FAT_NO_SECTOR || seen.IsSet(o) || seen.IsSet(m) || o == m ||
            p->count >= most)
            return KX_ERR_BAD_ARGUMENT;
        seen.Set(o);
        seen.Set(m);
        p->from[p->count] = o;
        p->to[p->count] = m;
        ++p->count;
    }
}

}  // namespace

int FAT_VOLUME::RepairTruncation(u32 newSize, _BLOCK_RUN* fromRuns, _BLOCK_RUN* toRuns) {
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(TEXT_FIXING_TRUNCATED);

    // 1. The layout as the boot sector has it, whatever the partition's size now.
    scope.SetRange(0, 5);
    BootSect_tag* boot = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &boot) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxLogRead(handle, 0, boot, 1));
    FAT_VARS* layout = r == KX_OK ? new FAT_VARS : nullptr;
    if (r == KX_OK && !layout) r = KX_ERR_NO_MEMORY;
    if (r == KX_OK) r = static_cast<int>(layout->Init(boot));
    kxFreeMemory(&boot);
    if (r != KX_OK) {
        delete layout;
        return r;
    }
    delete dirTable;
    dirTable = nullptr;
    if ((r = InitFV(layout)) != KX_OK || (r = ReadFat()) != KX_OK) return r;
    if ((r = scope.Update(100, 0))) return r;

    FAT_BLOCKS* fat = vars->fat;
    PAIRS pairs;
    if (fromRuns && toRuns) {
        scope.SetRange(5, 25);
        if ((r = PairClusters(vars, fromRuns, toRuns, &pairs))) return r;
        // Every copy must have landed in free space; a cluster of a swap
        // file's tail is free once the file is cut down. Nothing has changed
        // yet when one did not.
        STATE_MAP tails;
        if (tails.Init(vars->clusters + 2, 0) != KX_OK) return KX_ERR_NO_MEMORY;
        if ((r = FatSwapTails(this, &tails))) return r;
        for (u32 i = 0; i < pairs.count; ++i) {
            u32 m = pairs.to[i], entry = fat->GetNextCluster(m);
            if (u64{vars->ClustToSect(m)} + vars->sectsPerClust > newSize) {
                dprintf("RepairTruncation - cluster %u lies beyond the new end\n", static_cast<unsigned>(m));
                return KX_ERR_BAD_ARGUMENT;
            }
            if (entry != 0 && (FatIsBad(entry) || !tails.IsSet(m))) {
                dprintf("RepairTruncation - cluster %u is not free\n", static_cast<unsigned>(m));
                return FAT_ERR_BAD_CLUSTER;
            }
        }
        if ((r = Alloc(pairs.count, &pairs.oldStarts)) || (r = Alloc(pairs.count, &pairs.newStarts))) return r;

        u32 total = TotalSectors(fromRuns), done = 0;
        for (u32 i = 0; i < pairs.count; ++i) {
            u32 o = pairs.from[i], m = pairs.to[i];
            u32 mEntry = fat->GetNextCluster(m);
            if (mEntry != 0) {
                // A swap-file cluster: the file loses it now instead of later.
                u32 p = fat->GetPrevCluster(m);
                if (p) fat->SetNextCluster(p, FatIsEndOfChain(mEntry) ? FAT_EOC_STORED : mEntry, 0);
                fat->SetNextCluster(m, 0, 0);
            }
            u32 q = fat->GetPrevCluster(o);
            u32 oEntry = fat->GetNextCluster(o);
            fat->SetNextCluster(m, oEntry, 0);
            if (q) {
                fat->SetNextCluster(q, m, 0);
            } else {
                pairs.oldStarts[pairs.starts] = o;
                pairs.newStarts[pairs.starts] = m;
                ++pairs.starts;
                if (vars->fatType == FAT_TYPE_32 && vars->rootClust == o) vars->rootClust = m;
            }
            fat->SetNextCluster(o, 0, 0);
            done += vars->sectsPerClust;
            if ((r = scope.Update(done < total ? done : total, 2 * (total ? total : 1)))) return r;
        }
        if (pairs.starts) {
            scope.SetRange(25, 50);
            // Both lists sorted by the old cluster, as the directory walk looks them up.
            u32* idx = nullptr;
            if ((r = Alloc(pairs.starts, &idx))) return r;
            for (u32 i = 0; i < pairs.starts; ++i) idx[i] = i;
            std::sort(idx, idx + pairs.starts, [&](u32 x, u32 y) { return pairs.oldStarts[x] < pairs.oldStarts[y]; });
            for (u32 i = 0; i < pairs.starts; ++i) {
                pairs.from[i] = pairs.oldStarts[idx[i]];
                pairs.to[i] = pairs.newStarts[idx[i]];
            }
            kxFreeMemory(&idx);
            if ((r = UpdateDirectories(pairs.starts, pairs.from, pairs.to))) return r;
        } else {
            scope.SetRange(25, 30);
        }
    } else {
        scope.SetRange(5, 10);
    }
    if ((r = scope.Update(100, 0))) return r;
    return TruncatePageFile();
}

int FAT_VOLUME::FixTruncatedVolume(u32, u32 newSize, _BLOCK_RUN* fromRuns, _BLOCK_RUN* toRuns) {
    // Without the layout change that fits the file system to its new size,
    // the repair would leave directories naming clusters the FAT on disk
    // holds free: refuse before anything is written.
    if (!FatCanFitToSize()) {
        dprintf("FixTruncatedVolume: the FAT geometry change is not available\n");
        return KX_ERR_NOT_SUPPORTED;
    }
    int r = RepairTruncation(newSize, fromRuns, toRuns);
    if (r == KX_OK) r = FatFitToSize(this, newSize);
    delete dirTable;
    dirTable = nullptr;
    delete vars;
    vars = nullptr;
    return r;
}
