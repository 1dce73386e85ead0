/*
 * Runs FatVacate on filled FAT12 and FAT16 volumes, once over a range that can be emptied and once
 * over all data clusters. A test loads a flat record, passes it with its partition to FatVacate,
 * and then looks at the FAT that was loaded into it again. The record is released and the
 * partition closed before the image is checked from outside.
 */
#include "fat/fat_checkdisk.h"
#include "fat/fat_vacate.h"
#include "fat_move_fixture.h"

namespace {

class FlatVacate : public fatmove::MoveVolume {};

// The converter's view: the flat record sees the range empty afterwards, and
// the volume holds the same files, as fsck.fat and mtools read it.
TEST_F(FlatVacate, RangeIsEmptyInTheRereadRecordAndFilesSurvive) {
    struct Case {
        const char* name;
        int bits;
        std::uint32_t sectors;
        int spc;
    };
    const Case cases[] = {{"fat16", 16, 32067, 1}, {"fat12", 12, 16002, 4}};
    std::uint32_t seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.bits, c.sectors, c.spc);
        Fill(++seed, 60, 20000);
        Thin(2);
        pi = Open();
        ASSERT_NE(pi, nullptr);
        sFATVARS v{};
        ASSERT_EQ(InitFatVarsAndFat(pi, &v), KX_OK);
        u32 top = 2;
        for (u32 k = 2; k <= v.lastClust; ++k)
            if (v.fat16[k] != 0) top = k;
        // The range begins two thirds of the way up to the highest used cluster: with top 3002,
        // first is 2 + 3000 * 2 / 3 = 2002.
        const u32 first = 2 + (top - 2) * 2 / 3;
        u32 usedBefore = 0;
        for (u32 k = first; k <= v.lastClust; ++k) usedBefore += v.fat16[k] != 0;
        ASSERT_GT(usedBefore, 10u);

        EXPECT_EQ(FatVacate(pi, &v, first, v.lastClust), KX_OK);
        ASSERT_NE(v.fat16, nullptr) << "the record is read again";
        for (u32 k = first; k <= v.lastClust; ++k) EXPECT_EQ(v.fat16[k], 0) << "cluster " << k;
        kxReleaseFatVars(&v);
        Close();
        EXPECT_EQ(FsckFindings(false), "");
        EXPECT_EQ(TreeDifference(), "");
    }
}

TEST_F(FlatVacate, NoRoomChangesNothingAndStillRereads) {
    Make(12, 16002, 4);
    Fill(90, 120, 30000);
    pi = Open();
    ASSERT_NE(pi, nullptr);
    sFATVARS v{};
    ASSERT_EQ(InitFatVarsAndFat(pi, &v), KX_OK);
    SaveImage();
    // The range leaves no cluster outside it to take the data.
    EXPECT_EQ(FatVacate(pi, &v, 2, v.lastClust), FAT_ERR_NO_FREE_CLUSTER);
    EXPECT_NE(v.fat16, nullptr);
    kxReleaseFatVars(&v);
    Close();
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(TreeDifference(), "");
}

}  // namespace
