// Queued FAT layout changes on the road through builder, batch file,
// executor and engine.
#include "enapi_batch_road_test.h"

namespace {

using namespace batchroad;

TEST_F(BatchRoad, QueuedFatShrink) {
    Fill(1, DATA_START);
    auto before = Sums(1, DATA_START);
    VPartitionView* data = At(1, DATA_START);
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
    ExpectVolume(1, DATA_START, size, before);
}

TEST_F(BatchRoad, QueuedFat16ToFat32) {
    Fill(1, DATA_START);
    auto before = Sums(1, DATA_START);
    VPartitionView* data = At(1, DATA_START);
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

// A shrink below what the files need: the layout change answers 2008; the
// resize then tries the target plus one, two and three cylinders while they
// stay below the current size, and after a step that worked the target
// again. The volume stays consistent with its files at the size reached.
TEST_F(BatchRoad, ShrinkThatDoesNotFitStepsDownByCylinders) {
    // About 2.5 cylinders of files on the five of DATA.
    auto local = tmp_.path() / "big.bin";
    std::vector<std::uint8_t> big(2 * 1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
    testsupport::write_file(local, big);
    for (int i = 0; i < 10; ++i) {
        auto r = testsupport::run(
            {"mcopy", "-o", "-i", Where(1, DATA_START), local.string(), "::BIG" + std::to_string(i) + ".BIN"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    auto before = Sums(1, DATA_START);
    partition_info_tag* pi = At(1, DATA_START)->pi;
    FAT_LIMITS target;
    target.InitLimitsForBatch(DATA_START, CYL - 63);
    target.InitFATLimitsForBatch(2048, FAT_LIMITS_FAT16, 512);
    Trace();
    EXPECT_EQ(enResize(pi, &target, 0), 2008u);
    std::string trace = Trace();
    std::size_t attempts = 0;
    for (std::size_t at = trace.find("\nFAT_VOLUME::ChangeGeometry ..."); at != std::string::npos;
         at = trace.find("\nFAT_VOLUME::ChangeGeometry ...", at + 1))
        ++attempts;
    // Target, plus one (too small), plus two (fits), target again.
    EXPECT_EQ(attempts, 4u) << trace;
    const u32 reached = 3 * CYL - 63;
    EXPECT_EQ(SfdiskSize(1, DATA_START), reached);
    EXPECT_EQ(pi->sectorCount, reached);
    ExpectVolume(1, DATA_START, reached, before);
}

}  // namespace
