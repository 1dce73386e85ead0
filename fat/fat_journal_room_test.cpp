// The room a layout switch may keep its journal in: the clusters free in the
// old FAT whose sectors lie past the new system area, as runs of sectors,
// against a cluster-by-cluster reading of the same FAT.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/recjournal.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_geometry_internal.h"

namespace {

std::vector<RECREC_EXTENT> ClusterByCluster(FAT_VARS* ov, u32 from) {
    std::vector<RECREC_EXTENT> room;
    for (u32 c = 2; c <= ov->GetLastClust(); ++c) {
        if (ov->fat->GetNextCluster(c) != 0) continue;
        const u32 s = ov->ClustToSect(c);
        if (s != FAT_NO_SECTOR && s >= from) kxAddRoomRun(&room, s, ov->sectsPerClust);
    }
    return room;
}

TEST(JournalRoom, FreeClustersPastTheNewSystemAreaInRuns) {
    struct Case {
        const char* name;
        u32 clusters;
        u8 spc;
        double used;     // the share of clusters in use, at random
        u32 newReserved;  // the new layout's system area, in sectors
    } cases[] = {
        {"half in use, the new area ends inside a free run", 5000, 1, 0.5, 2500},
        {"few in use, 8-sector clusters", 3000, 8, 0.1, 9000},
        {"every cluster free", 2000, 4, 0.0, 40},
        {"every cluster in use", 2000, 4, 1.0, 40},
        {"the new area past every cluster", 1000, 2, 0.3, 10000},
        {"the new area before the old data", 4100, 1, 0.7, 1},
    };
    std::mt19937 rng(19);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FAT_VOLUME vol(nullptr);
        vol.vars = new FAT_VARS;
        FAT_VARS* ov = vol.vars;
        ov->clusters = c.clusters, ov->sectsPerClust = c.spc, ov->bytesPerSect = 512, ov->fatType = FAT_TYPE_16;
        ov->reservedSects = 1, ov->numFats = 2, ov->sectsPerFat = 16, ov->rootEntries = 512;
        ov->fat = new FAT_BLOCKS(FAT_TYPE_16, c.clusters + 2);
        ASSERT_TRUE(ov->fat->Valid());
        ASSERT_EQ(ov->fat->MakeNewFat(0), KX_OK);
        std::bernoulli_distribution inUse(c.used);
        for (u32 k = 2; k <= ov->GetLastClust(); ++k)
            if (inUse(rng)) ov->fat->SetNextCluster(k, FAT_EOC, 0);
        // The last cluster free, so that a run reaches the end of the volume.
        if (c.used < 1.0) ov->fat->SetNextCluster(ov->GetLastClust(), 0, 0);
        FAT_VARS nv;
        nv.bytesPerSect = 512, nv.reservedSects = c.newReserved, nv.numFats = 0, nv.sectsPerFat = 0, nv.rootEntries = 0;
        std::vector<RECREC_EXTENT> room;
        FatJournalRoom(&vol, &nv, &room);
        const std::vector<RECREC_EXTENT> want = ClusterByCluster(ov, nv.FirstDataSect());
        ASSERT_EQ(room.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(room[i].first, want[i].first) << "run " << i;
            EXPECT_EQ(room[i].count, want[i].count) << "run " << i;
        }
        if (c.used == 0.0) {
            EXPECT_EQ(room.size(), 1u);
        }
        if (c.used == 1.0) {
            EXPECT_TRUE(room.empty());
        }
    }
}

}  // namespace
