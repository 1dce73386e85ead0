/*
 * Checks how a bad-sector list stores, merges and sorts entries, and what it holds after a refused
 * range or a failed allocation. The tests fill real lists and compare their contents in order. The
 * switch that makes allocations fail is a free function that outlives any one list, so the fixture
 * resets it after each test, even one that stops at a failed assertion.
 */
#include "core/badsect.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/kxmem.h"
#include "recording_bridge.h"

namespace {

std::vector<u32> contents(const BAD_SECT_LIST& l) {
    return std::vector<u32>(l.GetSects(), l.GetSects() + l.GetCount());
}

class BadSectList : public ::testing::Test {
protected:
    void TearDown() override { kxMemFailAfter(0xFFFFFFFFu); }
};

TEST_F(BadSectList, AddKeepsOrderAndDuplicates) {
    BAD_SECT_LIST l;
    ASSERT_EQ(l.AddSectToList(9), 0);
    ASSERT_EQ(l.AddSectToList(2), 0);
    ASSERT_EQ(l.AddSectToList(9), 0);
    EXPECT_EQ(contents(l), (std::vector<u32>{9, 2, 9}));
    EXPECT_EQ(l.IsSectInBadList(2), 1);
    EXPECT_EQ(l.IsSectInBadList(3), 0);
}

// Sector 3 is in both lists but comes out once. Merging an empty list changes nothing, and merging
// into an empty one copies the entries.
TEST_F(BadSectList, MergeAddsTheMissingAndSorts) {
    BAD_SECT_LIST a, b, empty;
    a.AddSectToList(5);
    a.AddSectToList(3);
    b.AddSectToList(7);
    b.AddSectToList(3);
    ASSERT_EQ(a.MergeBadSects(&b), 0);
    EXPECT_EQ(contents(a), (std::vector<u32>{3, 5, 7}));
    ASSERT_EQ(a.MergeBadSects(&empty), 0);
    ASSERT_EQ(empty.MergeBadSects(&a), 0);
    EXPECT_EQ(contents(empty), (std::vector<u32>{3, 5, 7}));
}

// The range ends exactly at 0xFFFFFFFF. Compared as signed, those numbers would be negative and
// sort before 0.
TEST_F(BadSectList, GrowsPastOneBlockAndSortsUnsigned) {
    BAD_SECT_LIST l;
    ASSERT_EQ(l.AddRange(0xFFFFFFFFu - 1099, 1100), 0);
    ASSERT_EQ(l.AddSectToList(0), 0);
    ASSERT_EQ(l.GetCount(), 1101u);
    l.SortBadSects();
    EXPECT_EQ(l[0], 0u);
    EXPECT_EQ(l[1], 0xFFFFFFFFu - 1099);
    EXPECT_EQ(l[1100], 0xFFFFFFFFu);
}

// Two sectors from 0xFFFFFFFF would wrap to sector 0, so nothing is added.
TEST_F(BadSectList, RangePastTheLastSectorNumberIsRefused) {
    BAD_SECT_LIST l;
    EXPECT_EQ(l.AddRange(0xFFFFFFFFu, 2), 4);
    EXPECT_EQ(l.GetCount(), 0u);
}

TEST_F(BadSectList, FailedGrowthLeavesTheListAsItWas) {
    BAD_SECT_LIST l;
    ASSERT_EQ(l.AddRange(100, 512), 0);  // exactly one block
    kxMemFailAfter(0);
    EXPECT_EQ(l.AddSectToList(1), 3);
    BAD_SECT_LIST other;
    EXPECT_EQ(other.AddSectToList(1), 3);
    kxMemFailAfter(0xFFFFFFFFu);
    ASSERT_EQ(other.AddSectToList(1), 0);
    kxMemFailAfter(0);
    EXPECT_EQ(l.MergeBadSects(&other), 3);
    EXPECT_EQ(l.GetCount(), 512u);
    // 100 + 511 = 611, the last sector of the range.
    EXPECT_EQ(l[511], 611u);
}

TEST_F(BadSectList, TestingNoSectorsReadsNothing) {
    testsupport::RecordingBridge bridge;
    BAD_SECT_LIST l;
    EXPECT_EQ(l.TestSects(7, 0, 0, TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu), 0);
    EXPECT_TRUE(bridge.progress.empty());
}

}  // namespace
