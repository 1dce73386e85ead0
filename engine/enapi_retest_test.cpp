// The bad-sector retest of a FAT volume of the "mixed" machine.
#include "enapi_test.h"
#include "fat/fat_blocks.h"
#include "fat/fat_types.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

using namespace enapitest;

class Retest : public PartOps {
protected:
    // The FAT entry of cluster c of G:, as a fresh volume reads it.
    u32 Entry(u32 c) {
        FAT_VOLUME vol(At(0, G_START));
        EXPECT_EQ(vol.Init(), 0);
        return vol.vars ? vol.vars->fat->GetNextCluster(c) : 0;
    }
    // Marks a free cluster near the end of G: bad; its first sector.
    u32 MarkBad(u32* cluster) {
        FAT_VOLUME vol(At(0, G_START));
        EXPECT_EQ(vol.Init(), 0);
        *cluster = vol.vars->GetLastClust() - 5;
        vol.vars->fat->SetNextCluster(*cluster, FAT_BAD, 0);
        EXPECT_EQ(vol.WriteFat(0), 0);
        return vol.vars->ClustToSect(*cluster);
    }
};

// A cluster marked bad whose sectors read again is free after the retest;
// one that still fails stays marked.
TEST_F(Retest, ClustersThatReadAgainAreFreed) {
    struct Case {
        const char* name;
        bool fault;
        u32 after;
    };
    const Case cases[] = {{"sectors read", false, FAT_FREE}, {"sector still fails", true, FAT_BAD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Remake("mixed");
        Open();
        Put(0, G_START, "KEEP.TXT", "kept");
        u32 cluster = 0;
        u32 sector = MarkBad(&cluster);
        ASSERT_EQ(Entry(cluster), FAT_BAD);
        if (c.fault) Reopen("[faults]\ndisk0.read." + std::to_string(G_START + sector) + " = 23");
        EXPECT_EQ(enRetestBadSectors(At(0, G_START)), KX_OK) << Trace();
        EXPECT_EQ(Entry(cluster), c.after);
        EXPECT_EQ(Type(0, G_START, "KEEP.TXT"), "kept");
        auto fsck = Fsck(0, G_START, G_COUNT);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
    }
}

TEST_F(Retest, OnlyFatVolumes) {
    EXPECT_EQ(enRetestBadSectors(At(0, 160713)), KX_ERR_NOT_SUPPORTED);
}

}  // namespace
