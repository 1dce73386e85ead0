// Queued FAT layout changes on the road through builder, batch file,
// executor and engine.
#include "enapi_batch_road_test.h"

namespace {

using namespace batchroad;

TEST_F(BatchRoad, QueuedFatShrink) {
    Fill(1, DATA_START);
    auto before = Sums(1, DATA_START);
    VPartition* data = At(1, DATA_START);
    ASSERT_EQ(data->pi->fsKind, FS_FAT);
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(data, &id), 1);
    const u32 size = 3 * CYL - 63;
    data->entry.sectorCount = size;
    ASSERT_EQ(builder.AddFATAdjustOp(data, id, 2048, FAT_LIMITS_FAT16, 512, data->pi->driveLetter), 1);
    Trace();
    Apply("ADJUST_FAT");
    ExpectResizeSteps(Trace());
    bool resizing = false;
    for (auto& p : bridge.progress)
        for (int level = 0; level < 4; ++level) resizing |= u32{p.record.levelText[level]} == 1034;
    EXPECT_TRUE(resizing);
    EXPECT_EQ(SfdiskSize(1, DATA_START), size);
    auto fsck = Fsck(1, DATA_START, size);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Sums(1, DATA_START), before);
}

TEST_F(BatchRoad, QueuedFat16ToFat32) {
    Fill(1, DATA_START);
    auto before = Sums(1, DATA_START);
    VPartition* data = At(1, DATA_START);
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(data, &id), 1);
    ASSERT_EQ(builder.AddFATAdjustOp(data, id, 512, FAT_LIMITS_FAT32, 0, data->pi->driveLetter), 1);
    Trace();
    Apply("ADJUST_FAT");
    ExpectResizeSteps(Trace());
    // The resize shows itself as a conversion.
    bool converting = false;
    for (auto& p : bridge.progress)
        for (int level = 0; level < 4; ++level) converting |= u32{p.record.levelText[level]} == 1025;
    EXPECT_TRUE(converting);
    auto boot = Sector(1, DATA_START);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[82]), 8), "FAT32   ");
    auto fsck = Fsck(1, DATA_START, DATA_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // The old boot sector is kept in the root beside the files.
    auto after = Sums(1, DATA_START);
    EXPECT_EQ(after.erase("BOOTSECT.F16"), 1u);
    EXPECT_EQ(after, before);
}

}  // namespace
