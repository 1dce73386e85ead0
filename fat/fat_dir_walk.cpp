#include "fat_dir_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kxhandle.h"

#include "fat/fat_vars.h"

namespace {

class WALK {
public:
    WALK(FAT_VOLUME* v, FAT_WALK_VISITOR* visitor) : v_(v), visitor_(visitor) {}
    ~WALK() {
        while (top_) top_ = top_->Pop();
    }

    int Run();

private:
    int Open(u32 start);
    int ReadCurrent();
    int Fetch(u32 lba, u32 rest, u8* out);
    int Advance(bool* ended);
    // 0 when the cluster is new to the walk; else the visitor's answer, with
    // *skip set when it lets the walk go on.
    int Enter(u32 cluster, bool* skip);

    FAT_VOLUME* v_;
    FAT_WALK_VISITOR* visitor_;
    FAT_DIR_MARKER* top_ = nullptr;
    STATE_MAP seen_;
    // The sectors after the one asked for, to the end of its place, read
    // with it: a directory read a sector a request costs a request a sector.
    static constexpr u32 AHEAD_SECTORS = 64;
    std::vector<u8> ahead_;
    u32 aheadLba_ = 0, aheadCount_ = 0;
    u64 aheadWrites_ = 0;
};

// Sector lba into out; `rest` sectors of its place from it on. What was read
// ahead serves until this process writes anything: a visitor that changes a
// sector, or a repair, is never answered from before it.
int WALK::Fetch(u32 lba, u32 rest, u8* out) {
    const bool held = lba >= aheadLba_ && lba - aheadLba_ < aheadCount_ && aheadWrites_ == kxLogWriteCount();
    if (!held) {
        aheadCount_ = 0;
        const u32 n = std::min(rest, AHEAD_SECTORS);
        if (n < 2) return v_->ReadSects(lba, 1, out);
        ahead_.resize(std::size_t{AHEAD_SECTORS} * SECTOR_SIZE);
        // A run that cannot be read is read as before, the one sector alone.
        if (v_->ReadSects(lba, n, ahead_.data()) != KX_OK) return v_->ReadSects(lba, 1, out);
        aheadLba_ = lba;
        aheadCount_ = n;
        aheadWrites_ = kxLogWriteCount();
    }
    std::memcpy(out, ahead_.data() + std::size_t{lba - aheadLba_} * SECTOR_SIZE, SECTOR_SIZE);
    return KX_OK;
}

int WALK::Enter(u32 cluster, bool* skip) {
    *skip = false;
    if (cluster == 0) return KX_OK;  // the fixed root
    if (seen_.IsSet(cluster)) {
        *skip = true;
        return visitor_->Revisit(cluster);
    }
    seen_.Set(cluster);
    return KX_OK;
}

int WALK::ReadCurrent() {
    u32 lba = v_->DirSector(top_->curClust, top_->sectIdx);
    if (lba == 0) return FAT_ERR_BAD_CLUSTER;
    if (int r = Fetch(lba, v_->DirSectsPerPlace(top_->curClust) - top_->sectIdx, top_->sector)) return r;
    top_->entryIdx = 0;
    return visitor_->Sector(top_->curClust, lba, top_->sector);
}

int WALK::Open(u32 start) {
    FAT_DIR_MARKER* m = new FAT_DIR_MARKER;
    if (!m) return KX_ERR_NO_MEMORY;
    if (m->Init(v_->BytesPerSector()) != KX_OK) {
        delete m;
        return KX_ERR_NO_MEMORY;
    }
    m->startClust = m->curClust = start;
    m->Push(top_);
    top_ = m;
    return ReadCurrent();
}

// The next sector of the directory on top; *ended when it has no more.
int WALK::Advance(bool* ended) {
    *ended = false;
    FAT_DIR_MARKER* m = top_;
    if (++m->sectIdx < v_->DirSectsPerPlace(m->curClust)) return ReadCurrent();
    u32 next = m->curClust == 0 ? 0 : v_->NextChainClust(m->curClust);
    if (next == 0) {
        *ended = true;
        return KX_OK;
    }
    bool skip = false;
    if (int r = Enter(next, &skip)) return r;
    if (skip) {
        *ended = true;
        return KX_OK;
    }
    m->curClust = next;
    m->sectIdx = 0;
    return ReadCurrent();
}

int WALK::Run() {
    u32 clusters = v_->vars->clusters;
    if (seen_.Init(clusters + 2, 0) != KX_OK) return KX_ERR_NO_MEMORY;
    u32 root = v_->RootDirClust();
    if (v_->vars->fatType == FAT_TYPE_32 && !v_->IsDataClust(root)) return FAT_ERR_BAD_CLUSTER;
    bool skip = false;
    Enter(root, &skip);
    if (int r = Open(root)) return r;
    u32 perSector = v_->BytesPerSector() / FAT_DIRENTRY_SIZE;
    while (top_) {
        if (top_->entryIdx >= perSector) {
            bool ended = false;
            if (int r = Advance(&ended)) return r;
            if (ended) top_ = top_->Pop();
            continue;
        }
        FAT_DIRENTRY* e = FatEntryAt(top_->sector, top_->entryIdx++);
        if (e->IsEnd()) {
            top_ = top_->Pop();
            continue;
        }
        u32 start = v_->GetStartClust(e);
        bool descend = FAT_VOLUME::IsDir(e) && !e->IsDot() && !e->IsLfn() && v_->IsDataClust(start);
        if (int r = visitor_->Entry(e, &descend)) return r;
        if (!descend) continue;
        if (int r = Enter(start, &skip)) return r;
        if (skip) continue;
        if (int r = Open(start)) return r;
    }
    return KX_OK;
}

}  // namespace

int FatWalkTree(FAT_VOLUME* v, FAT_WALK_VISITOR* visitor) {
    if (!v || !v->vars || !v->vars->fat || !visitor) return KX_ERR_BAD_ARGUMENT;
    WALK walk(v, visitor);
    return walk.Run();
}
