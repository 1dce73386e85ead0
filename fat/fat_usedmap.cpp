// The used-sector map of a FAT volume: one bit per sector that a move must
// carry (system area, directories, and with FAT_MAP_FILES the files' data).
#include <cctype>
#include <new>

#include "fat/fat_blocks.h"
#include "fat/fat_move.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_dir_walk.h"

namespace {

// Upper-cases only `a`, so `b` must be given in capitals. Exactly `n` bytes are compared; no
// terminator is looked for.
bool SameText(const u8* a, const char* b, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (std::toupper(a[i]) != static_cast<unsigned char>(b[i])) return false;
    return true;
}

// Every sector of a chain, never more clusters than the volume has.
void MarkChain(FAT_VOLUME* v, u32 start, STATE_MAP* map) {
    u32 spc = v->vars->sectsPerClust;
    // The step limit ends the walk on a chain that loops back on itself.
    for (u32 c = start, steps = 0; v->IsDataClust(c) && steps < v->vars->clusters; c = v->NextChainClust(c), ++steps)
        map->SetRange(v->vars->ClustToSect(c), spc);
}

// Feeds one tree walk into two results: directory sectors go to the volume's dirTable, which must
// exist before the walk starts, and the sectors in use go to the map.
class USED_VISITOR : public FAT_WALK_VISITOR {
public:
    USED_VISITOR(FAT_VOLUME* v, STATE_MAP* map, u32 flags) : v_(v), map_(map), flags_(flags) {}
    int Sector(u32 cluster, u32, u8* sector) override {
        return v_->dirTable->AddDirContents(cluster, sector, v_->BytesPerSector());
    }
    int Entry(FAT_DIRENTRY* e, bool* descend) override {
        if (e->IsDeleted() || e->IsLfn() || e->IsDot()) return KX_OK;
        if (FAT_VOLUME::IsDir(e)) {
            if (*descend) MarkChain(v_, v_->GetStartClust(e), map_);
            return KX_OK;
        }
        return flags_ & FAT_MAP_FILES ? v_->MarkFileSectors(e, map_, flags_) : KX_OK;
    }
    int Revisit(u32) override { return FAT_ERR_CROSS_LINKED; }

private:
    FAT_VOLUME* v_;
    STATE_MAP* map_;
    u32 flags_;
};

}  // namespace

bool FatIsSwapFile(const FAT_DIRENTRY* e) {
    const u8* n = e->name;
    // Name and extension are adjacent fields of 8 and 3 bytes with no dot stored, hence the offset
    // 8.
    if (SameText(n, "PAGEFILE", 8) && SameText(n + 8, "SYS", 3)) return true;
    return SameText(n, "WIN386", 6) && SameText(n + 8, "SWP", 3);
}

// Marks by file size, not by whole clusters, so the slack after the last data sector stays clear.
int FAT_VOLUME::MarkFileSectors(const FAT_DIRENTRY* e, STATE_MAP* map, u32 flags) {
    if (!vars || !map || IsDir(e)) return KX_OK;
    // Rounds up in 64 bits, so a size near 4 GiB cannot wrap. With 512-byte sectors, 1025 bytes
    // need 3.
    u64 need = (u64{e->GetSize()} + SECTOR_SIZE - 1) / SECTOR_SIZE;
    if (need == 0) need = 1;
    if ((flags & FAT_MAP_SWAP_HEAD) && need > FAT_MAP_SWAP_SECTORS && FatIsSwapFile(e)) need = FAT_MAP_SWAP_SECTORS;
    u32 spc = vars->sectsPerClust;
    u32 c = GetStartClust(e);
    for (u32 steps = 0; need > 0 && IsDataClust(c) && steps < vars->clusters; ++steps) {
        // With 8 sectors per cluster and 10 needed, the first cluster gets 8 and the second 2.
        u32 n = need < spc ? static_cast<u32>(need) : spc;
        map->SetRange(vars->ClustToSect(c), n);
        need -= n;
        u32 next = vars->fat->GetNextCluster(c);
        c = next;
    }
    return KX_OK;
}

// Adds bits to the caller's map without clearing it, and replaces dirTable as a side effect.
int FAT_VOLUME::MarkOnlyUsedSectors(STATE_MAP* map, u32 flags) {
    if (!vars || !vars->fat || !map) return KX_ERR_BAD_ARGUMENT;
    delete dirTable;
    dirTable = new FAT_DIR_TABLE;
    if (!dirTable) return KX_ERR_NO_MEMORY;
    dirTable->Init(this);
    // No directory entry names the FAT32 root, so its chain is marked here.
    if (vars->fatType == FAT_TYPE_32) MarkChain(this, vars->rootClust, map);
    USED_VISITOR visitor(this, map, flags);
    return FatWalkTree(this, &visitor);
}

// On success `*out` and stateMap are the same map: the volume keeps it, and the caller must not
// delete it.
int FAT_VOLUME::GenerateBitmap(STATE_MAP** out, u32 flags) {
    if (!out || !vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    *out = nullptr;
    DropStateMap();
    mapLastUsed = mapSmallestEnd = 0;
    STATE_MAP* map = new (std::nothrow) STATE_MAP;
    if (!map) return KX_ERR_NO_MEMORY;
    int r = map->Init(vars->totalSects, 0);
    if (r == KX_OK) {
        map->SetRange(0, vars->FirstDataSect());
        r = MarkOnlyUsedSectors(map, flags);
    }
    if (r != KX_OK) {
        delete map;
        return r;
    }
    u32 firstData = vars->FirstDataSect();
    if (flags & FAT_MAP_FILES) {
        mapSmallestEnd = firstData - 1;
    } else {
        // Only the system area and the directories are marked: the volume
        // keeps its whole data area.
        u64 end = u64{firstData} + u64{vars->clusters} * vars->sectsPerClust - 1;
        // Keeps the bit inside the map, which holds totalSects bits.
        if (end >= vars->totalSects) end = vars->totalSects - 1;
        // Marking the final data sector makes the search below report it as the last one used.
        map->Set(static_cast<u32>(end));
        mapSmallestEnd = static_cast<u32>(end);
    }
    u32 last = map->GetPrevSet(map->GetSize());
    mapLastUsed = last == STATE_MAP_NONE ? 0 : last;
    stateMap = map;
    *out = map;
    return KX_OK;
}
