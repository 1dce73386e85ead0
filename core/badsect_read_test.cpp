// The read test over a simulated disk whose fault map makes sectors fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/badsect.h"
#include "core/progress.h"
#include "kxtest_engine.h"

namespace {

using kxtest::S;

constexpr u32 ALL = 0xFFFFFFFFu;

struct ReadCase {
    const char* name;
    std::vector<u32> bad;  // sectors relative to the partition
    u32 systemError;       // what the disk answers for them
    u32 maxBad;
    int result;
    std::vector<u32> listed;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class TestSects : public kxtest::EngineTest, public ::testing::WithParamInterface<ReadCase> {
protected:
    u32 openPartition(const std::string& faults) {
        kxtest::Image sys = systemDisk();
        EXPECT_EQ(open({fixed(0, sys)}, faults), KX_OK);
        disk_info_tag* di = GetDi(0);
        EXPECT_NE(di, nullptr);
        u32 h = ALL;
        if (di) {
            EXPECT_EQ(kxLogOpen(di->firstPi, &h), KX_OK);
        }
        return h;
    }
};

TEST_P(TestSects, ListsWhatCannotBeRead) {
    const ReadCase& c = GetParam();
    std::string faults;
    for (u32 s : c.bad)
        faults += "disk0.read." + std::to_string(S + s) + " = " + std::to_string(c.systemError) + "\n";
    u32 h = openPartition(faults);
    BAD_SECT_LIST list;
    EXPECT_EQ(list.TestSects(h, 0, 600, TEXT_CHECKING_BAD_SECTORS, c.maxBad), c.result);
    EXPECT_EQ(std::vector<u32>(list.GetSects(), list.GetSects() + list.GetCount()), c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestSects,
    ::testing::Values(
        ReadCase{"Clean", {}, 23, ALL, 0, {}},
        ReadCase{"ChunkEdges", {0, 253, 254, 599}, 23, ALL, 0, {0, 253, 254, 599}},
        ReadCase{"StopAtFirst", {253, 254}, 23, 1, 1035, {253}},
        ReadCase{"ZeroStopsAtFirstToo", {300, 301}, 30, 0, 1035, {300}},
        // Every bad sector counts, also several inside one chunk.
        ReadCase{"CountsSectorsNotChunks", {10, 11, 12, 400}, 23, 3, 1035, {10, 11, 12}},
        ReadCase{"LimitNotReached", {10, 11, 12}, 23, 4, 0, {10, 11, 12}},
        // A drive that is not ready or a locked volume says nothing of the sectors.
        ReadCase{"NotReadyEndsTheTest", {300}, 21, ALL, 44, {}},
        ReadCase{"LockViolationEndsTheTest", {300}, 33, ALL, 53, {}}),
    [](const auto& p) { return std::string(p.param.name); });

class TestSectsRun : public kxtest::EngineTest {};

TEST_F(TestSectsRun, ReadsInChunksOf254AndReportsProgress) {
    kxtest::Image sys = systemDisk();
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    u32 h = ALL;
    ASSERT_EQ(kxLogOpen(GetDi(0)->firstPi, &h), KX_OK);
    BAD_SECT_LIST list;
    bridge.clear();
    ASSERT_EQ(list.TestSects(h, 0, 600, TEXT_CHECKING_BAD_SECTORS, ALL), 0);
    // 0 % at the start, then 254 and 508 of 600 sectors done, then complete.
    std::vector<int> shown;
    for (const auto& p : bridge.progress) shown.push_back(p.record.overall);
    EXPECT_EQ(shown, (std::vector<int>{0, 42, 84, 100}));
    EXPECT_EQ(bridge.progress.back().status, 3u);
}

TEST_F(TestSectsRun, CancelStopsTheTest) {
    kxtest::Image sys = systemDisk();
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    u32 h = ALL;
    ASSERT_EQ(kxLogOpen(GetDi(0)->firstPi, &h), KX_OK);
    BAD_SECT_LIST list;
    bridge.cancelAfterProgressCalls = 1;
    PROGRESS operation(PROGRESS_CANCEL_ALLOWED);
    EXPECT_EQ(list.TestSects(h, 0, 600, TEXT_VERIFYING_DESTINATION, ALL), 7);
}

TEST_F(TestSectsRun, RangePastThePartitionEndIsRefused) {
    kxtest::Image sys = systemDisk();
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    u32 h = ALL;
    ASSERT_EQ(kxLogOpen(GetDi(0)->firstPi, &h), KX_OK);
    u32 size = GetDi(0)->firstPi->sectorCount;
    BAD_SECT_LIST list;
    EXPECT_EQ(list.TestSects(h, size - 100, 200, TEXT_CHECKING_BAD_SECTORS, ALL), 56);
    EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
