// Queued moves and copies on the road through builder, batch file,
// executor and engine.
#include <algorithm>

#include "core/kxle.h"
#include "enapi_batch_road_test.h"

namespace {

using namespace batchroad;

TEST_F(BatchRoad, QueuedMoveDown) {
    Fill(0, TOOLS_START);
    auto before = Sums(0, TOOLS_START);
    VPartition* tools = At(0, TOOLS_START);
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(tools, &id), 1);
    const u32 to = 6 * CYL;
    tools->entry.startSector = to;
    ASSERT_EQ(builder.AddAdjustOp(tools, id), 1);
    Trace();
    Apply("ADJUST");
    std::string trace = Trace();
    EXPECT_NE(trace.find(" from " + std::to_string(TOOLS_START) + " to " + std::to_string(to) + "\n"),
              std::string::npos);
    EXPECT_NE(trace.find("\nenMove complete (kxRet == 0)"), std::string::npos);
    EXPECT_EQ(SfdiskSize(0, to), TOOLS_COUNT);
    EXPECT_EQ(SfdiskSize(0, TOOLS_START), 0u);
    ExpectVolume(0, to, TOOLS_COUNT, before);
}

// A FAT line that moves the volume without changing its size moves it and
// nothing else: the layout stays as it was, whatever FAT parameters the line
// carries, and only the hidden sectors follow the new start.
TEST_F(BatchRoad, QueuedFatMoveKeepsTheLayout) {
    Fill(0, TOOLS_START);
    auto before = Sums(0, TOOLS_START);
    auto boot = Sector(0, TOOLS_START);
    VPartition* tools = At(0, TOOLS_START);
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(tools, &id), 1);
    const u32 to = 6 * CYL;
    tools->entry.startSector = to;
    const u32 otherCluster = 512u * boot[13] * 2;
    ASSERT_EQ(builder.AddFATAdjustOp(tools, id, otherCluster, FAT_LIMITS_FAT16, 1024, tools->pi->driveLetter), 1);
    Trace();
    Apply("ADJUST_FAT");
    std::string trace = Trace();
    EXPECT_NE(trace.find("\nenMove complete (kxRet == 0)"), std::string::npos);
    EXPECT_EQ(trace.find("\nenResize ("), std::string::npos) << trace;
    EXPECT_EQ(SfdiskSize(0, to), TOOLS_COUNT);
    auto moved = Sector(0, to);
    kxPutLe32(boot.data() + 28, to);
    EXPECT_TRUE(std::equal(boot.begin(), boot.begin() + 62, moved.begin()));
    ExpectVolume(0, to, TOOLS_COUNT, before);
}

TEST_F(BatchRoad, QueuedCopy) {
    Fill(0, TOOLS_START);
    auto before = Sums(0, TOOLS_START);
    VPartition* tools = At(0, TOOLS_START);
    UNIQUE_PARTITION_ID id{};
    ASSERT_EQ(builder.GetUniqueID(tools, &id), 1);
    const u32 to = 24 * CYL;
    ASSERT_EQ(builder.AddCopyOp(tools, id, 0, to, to + TOOLS_COUNT), 1);
    Apply("COPY");
    EXPECT_EQ(SfdiskSize(0, to), TOOLS_COUNT);
    ExpectVolume(0, to, TOOLS_COUNT, before);
    EXPECT_EQ(Sums(0, TOOLS_START), before);
}

}  // namespace
