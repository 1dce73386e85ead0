// What an update cut short between the FAT and the directories that name
// moved clusters leaves behind, made right: the "." and ".." entries of a
// moved directory naming its new place, and clusters that no directory entry
// reaches along its chain given back to the free space.
#include <utility>
#include <vector>

#include "core/statemap.h"
#include "fat/fat_blocks.h"
#include "fat/fat_dir.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

int FAT_VOLUME::FixDotEntries(u32* fixed) {
    if (fixed) *fixed = 0;
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    STATE_MAP seen;
    if (seen.Init(vars->GetLastClust() + 1, 0) != KX_OK) return KX_ERR_NO_MEMORY;
    const u32 root = vars->fatType == FAT_TYPE_32 ? vars->rootClust : 0;
    const u32 per = BytesPerSector() / FAT_DIRENTRY_SIZE;
    std::vector<u8> buf(BytesPerSector());
    // Directories to visit, with the start their ".." names (0: the root).
    std::vector<std::pair<u32, u32>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [dir, parent] = todo.back();
        todo.pop_back();
        bool first = true;
        u32 left = vars->clusters;
        for (u32 c = dir; left-- > 0;) {
            for (u32 i = 0; i < DirSectsPerPlace(c); ++i, first = false) {
                const u32 lba = DirSector(c, i);
                if (lba == 0) return FAT_ERR_BAD_CLUSTER;
                if (int r = ReadSects(lba, 1, buf.data())) return r;
                bool changed = false;
                for (u32 k = 0; k < per; ++k) {
                    FAT_DIRENTRY* e = FatEntryAt(buf.data(), k);
                    if (e->IsEnd()) break;
                    if (!e->InUse() || (e->attr & FAT_ATTR_LABEL) || !(e->attr & FAT_ATTR_DIR)) continue;
                    if (e->IsDot()) {
                        // In the first sector of a directory other than the root.
                        if (!first || dir == root || k > 1) continue;
                        const u32 want = k == 0 ? dir : parent;
                        if (GetStartClust(e) != want) {
                            SetStartClust(e, want);
                            changed = true;
                        }
                        continue;
                    }
                    const u32 child = GetStartClust(e);
                    if (vars->IsDataClust(child) && !seen.IsSet(child)) {
                        seen.Set(child);
                        todo.push_back({child, dir == root ? 0 : dir});
                    }
                }
                if (changed) {
                    if (int r = WriteSects(lba, 1, buf.data())) return r;
                    if (fixed) ++*fixed;
                }
            }
            if (c == 0) break;
            c = NextChainClust(c);
            if (c == 0) break;
        }
    }
    return KX_OK;
}

int FAT_VOLUME::FreeUnnamedClusts(u32* freed) {
    if (freed) *freed = 0;
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (int r = BuildDirTable()) return r;
    const u32 last = vars->GetLastClust();
    STATE_MAP reached;
    if (reached.Init(last + 1, 0) != KX_OK) return KX_ERR_NO_MEMORY;
    auto reach = [&](u32 c) {
        // Bounded by the cluster count: a loop cannot keep the walk going.
        for (u32 left = vars->clusters; vars->IsDataClust(c) && !reached.IsSet(c) && left > 0; --left) {
            reached.Set(c);
            c = NextChainClust(c);
        }
    };
    if (vars->rootClust) reach(vars->rootClust);
    for (u32 i = 0; i < dirTable->count; ++i) {
        const FAT_DIR_TABLE_ENTRY& t = dirTable->entries[i];
        if (t.dirClust) reach(t.dirClust);
        for (u32 k = 0; k < t.count; ++k) reach(t.startClusts[k]);
    }
    u32 n = 0;
    for (u32 c = 2; c <= last; ++c) {
        const u32 v = vars->fat->GetNextCluster(c);
        if (v == 0 || FatIsBad(v) || reached.IsSet(c)) continue;
        vars->fat->SetNextCluster(c, FAT_FREE, 0);
        ++n;
    }
    if (freed) *freed = n;
    return n ? UpdateFat() : KX_OK;
}
