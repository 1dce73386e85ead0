// Walks over every directory that a truncation repair makes: start clusters
// that moved, and swap files cut down to what they keep.
#include <algorithm>

#include "core/progress.h"
#include "fat/fat_blocks.h"
#include "fat/fat_move.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_chain.h"
#include "fat_dir_walk.h"
#include "fat_move_internal.h"

namespace {

// The walk also rebuilds the directory table from what it reads, after its
// own changes to the sector.
class REWRITE_VISITOR : public FAT_WALK_VISITOR {
public:
    explicit REWRITE_VISITOR(FAT_VOLUME* v) : v_(v) {}
    int Sector(u32 cluster, u32 lba, u8* sector) override {
        bool changed = false;
        u32 n = v_->BytesPerSector() / FAT_DIRENTRY_SIZE;
        for (u32 i = 0; i < n; ++i) {
            FAT_DIRENTRY* e = FatEntryAt(sector, i);
            if (e->IsEnd()) break;
            // Long-name entries hold name characters where others hold the size, so they must not
            // be read as files.
            if (e->IsDeleted() || e->IsLfn()) continue;
            if (int r = Rewrite(e, &changed)) return r;
        }
        if (changed) {
            if (int r = v_->WriteSects(lba, 1, sector)) return r;
        }
        return v_->dirTable->AddDirContents(cluster, sector, v_->BytesPerSector());
    }
    int Entry(FAT_DIRENTRY*, bool*) override { return KX_OK; }
    // A second pass would go wrong: with old {10, 20} and new {20, 30}, a start of 10 would become
    // 20 and then 30.
    int Revisit(u32) override { return FAT_ERR_CROSS_LINKED; }

protected:
    virtual int Rewrite(FAT_DIRENTRY* e, bool* changed) = 0;
    FAT_VOLUME* v_;
};

// oldClusts must be in ascending order for the binary search, with newClusts in the same order
// beside it. Both are only borrowed and have to outlive the walk.
class START_VISITOR : public REWRITE_VISITOR {
public:
    START_VISITOR(FAT_VOLUME* v, u32 count, const u32* oldClusts, const u32* newClusts, PROGRESS* scope)
        : REWRITE_VISITOR(v), count_(count), old_(oldClusts), new_(newClusts), scope_(scope) {}

protected:
    int Rewrite(FAT_DIRENTRY* e, bool* changed) override {
        u32 start = v_->GetStartClust(e);
        // Needs count_ above 0, which UpdateDirectories ensures. With old {10, 20, 30} and new
        // {50, 51, 52} a start of 20 becomes 51; 15 passes this test, but lower_bound finds 20, so
        // it stays.
        if (start < old_[0] || start > old_[count_ - 1]) return KX_OK;
        const u32* at = std::lower_bound(old_, old_ + count_, start);
        if (at == old_ + count_ || *at != start) return KX_OK;
        v_->SetStartClust(e, new_[at - old_]);
        *changed = true;
        return scope_->Update(++done_, count_);
    }

private:
    u32 count_;
    const u32* old_;
    const u32* new_;
    PROGRESS* scope_;
    u32 done_ = 0;
};

u32 KeptClusters(const FAT_VARS* v) {
    u32 sectors = FAT_SWAP_KEPT_BYTES / SECTOR_SIZE;
    // At least one cluster is kept. If 8 sectors were to be kept, clusters of 2 would give 4 and
    // clusters of 16 would give 1.
    return v->sectsPerClust < sectors ? sectors / v->sectsPerClust : 1;
}

class SWAP_VISITOR : public REWRITE_VISITOR {
public:
    // With `tails` nothing changes: the clusters to free are only marked.
    SWAP_VISITOR(FAT_VOLUME* v, STATE_MAP* tails) : REWRITE_VISITOR(v), tails_(tails) {}

protected:
    int Rewrite(FAT_DIRENTRY* e, bool* changed) override {
        if (!FAT_VOLUME::IsFile(e) || !FatIsSwapFile(e) || e->GetSize() <= FAT_SWAP_KEPT_BYTES) return KX_OK;
        u32 last = FatChainAt(v_, v_->GetStartClust(e), KeptClusters(v_->vars) - 1);
        // The link is read before the code below overwrites it. next is 0 when the chain is no
        // longer than the kept part.
        u32 next = last ? v_->NextChainClust(last) : 0;
        if (tails_) {
            // The step count ends the loop on a chain that runs in a circle.
            for (u32 c = next, steps = 0; c && steps < v_->vars->clusters; c = v_->NextChainClust(c), ++steps)
                tails_->Set(c);
            return KX_OK;
        }
        e->SetSize(FAT_SWAP_KEPT_BYTES);
        *changed = true;
        if (next) {
            v_->vars->fat->SetNextCluster(last, FAT_EOC, 0);
            FatFreeChain(v_, next);
        }
        return KX_OK;
    }

private:
    STATE_MAP* tails_;
};

// The old directory table is deleted first, so pointers into it become invalid, and a failed walk
// leaves a partly filled one.
int Walk(FAT_VOLUME* v, FAT_WALK_VISITOR* visitor) {
    delete v->dirTable;
    v->dirTable = new FAT_DIR_TABLE;
    if (!v->dirTable) return KX_ERR_NO_MEMORY;
    v->dirTable->Init(v);
    return FatWalkTree(v, visitor);
}

}  // namespace

int FAT_VOLUME::UpdateDirectories(u32 count, const u32* oldClusts, const u32* newClusts) {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (count == 0) return KX_OK;
    if (!oldClusts || !newClusts) return KX_ERR_BAD_ARGUMENT;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    START_VISITOR visitor(this, count, oldClusts, newClusts, &scope);
    if (int r = Walk(this, &visitor)) return r;
    return scope.Done();
}

int FAT_VOLUME::TruncatePageFile() {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    SWAP_VISITOR visitor(this, nullptr);
    return Walk(this, &visitor);
}

// tails must not be null: a null map selects the mode that cuts the files.
int FatSwapTails(FAT_VOLUME* v, STATE_MAP* tails) {
    SWAP_VISITOR visitor(v, tails);
    return Walk(v, &visitor);
}
