// Queued moves and copies on the road through builder, batch file,
// executor and engine.
#include <algorithm>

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

// A FAT line that moves the volume without changing its size moves it and
// nothing else: the layout stays as it was, whatever FAT parameters the line
// carries, and only the hidden sectors follow the new start.
TEST_F(BatchRoad, QueuedFatMoveKeepsTheLayout) {
    struct Case {
        const char* name;
        u32 from, count, to;
        u8 fatType;
    };
    const Case cases[] = {
        {"FAT12 primary down", TOOLS_START, TOOLS_COUNT, 6 * CYL, FAT_LIMITS_FAT16},
        // BIGDATA, with two free cylinders behind it in the extended partition.
        {"FAT32 logical up", BIGDATA_START, BIGDATA_COUNT, BIGDATA_START + CYL, FAT_LIMITS_FAT32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(0, c.from);
        auto before = Sums(0, c.from);
        auto boot = Sector(0, c.from);
        VPartitionView* part = At(0, c.from);
        ASSERT_NE(part, nullptr);
        UNIQUE_PARTITION_ID id{};
        ASSERT_EQ(builder.GetUniqueID(part, &id), 1);
        part->entry.startSector = c.to;
        const u32 otherCluster = 512u * boot[13] * 2;
        ASSERT_EQ(builder.AddFATAdjustOp(part, id, otherCluster, c.fatType, 1024, part->pi->driveLetter), 1);
        Trace();
        Apply("ADJUST_FAT");
        std::string trace = Trace();
        EXPECT_NE(trace.find("\nenMove complete (kxRet == 0)"), std::string::npos);
        EXPECT_EQ(trace.find("\nenResize ("), std::string::npos);
        EXPECT_EQ(SfdiskSize(0, c.to), c.count);
        // The parameter block but its hidden sectors, which follow the start.
        auto moved = Sector(0, c.to);
        EXPECT_TRUE(std::equal(boot.begin() + 11, boot.begin() + 28, moved.begin() + 11));
        EXPECT_TRUE(std::equal(boot.begin() + 32, boot.begin() + 90, moved.begin() + 32));
        ExpectVolume(0, c.to, c.count, before);
    }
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
