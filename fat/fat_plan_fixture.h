// Small FAT16 volumes built in memory, for the tests of the plans that fill a
// move map: one-sector clusters, chains laid by hand, bad clusters marked.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fat/fat_blocks.h"
#include "fat/fat_move_map.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace fattest {

using Chains = std::vector<std::vector<u32>>;

class InMemoryFat : public ::testing::Test {
protected:
    FAT_VOLUME vol{nullptr};

    void Build(u32 clusters, const Chains& chains, const std::vector<u32>& bad = {}) {
        if (vol.vars) delete vol.vars->moveMap;  // the map is the plan's, not the volume's
        delete vol.vars;
        vol.vars = new FAT_VARS;
        FAT_VARS* v = vol.vars;
        v->clusters = clusters, v->sectsPerClust = 1, v->bytesPerSect = 512, v->fatType = FAT_TYPE_16;
        v->fat = new FAT_BLOCKS(FAT_TYPE_16, clusters + 2);
        ASSERT_TRUE(v->fat->Valid());
        ASSERT_EQ(v->fat->MakeNewFat(0), KX_OK);
        for (const auto& c : chains)
            for (std::size_t i = 0; i < c.size(); ++i) v->fat->SetNextCluster(c[i], i + 1 < c.size() ? c[i + 1] : FAT_EOC, 0);
        for (u32 b : bad) v->fat->SetNextCluster(b, FAT_BAD, 0);
    }
    void NewMap() {
        delete vol.vars->moveMap;
        vol.vars->moveMap = new MOVE_MAP(vol.vars->clusters + 2);
        ASSERT_TRUE(vol.vars->moveMap->Valid());
    }
    void TearDown() override {
        if (vol.vars) {
            delete vol.vars->moveMap;
            vol.vars->moveMap = nullptr;
        }
    }
    // Every planned move, from its cluster to its destination.
    std::map<u32, u32> Moves() {
        std::map<u32, u32> out;
        for (u32 c = 2; c <= vol.vars->GetLastClust(); ++c)
            if (u32 d = vol.vars->moveMap->GetNextCluster(c)) out[c] = d;
        return out;
    }
};

}  // namespace fattest
