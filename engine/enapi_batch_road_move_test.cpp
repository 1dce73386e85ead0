// Queued moves and copies on the road through builder, batch file,
// executor and engine.
#include "enapi_batch_road_test.h"

namespace {

using namespace batchroad;

TEST_F(BatchRoad, QueuedMoveDown) {
    Fill(0, TOOLS_START);
    auto before = Sums(0, TOOLS_START);
    VPartitionView* tools = At(0, TOOLS_START);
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

TEST_F(BatchRoad, QueuedCopy) {
    Fill(0, TOOLS_START);
    auto before = Sums(0, TOOLS_START);
    VPartitionView* tools = At(0, TOOLS_START);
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
