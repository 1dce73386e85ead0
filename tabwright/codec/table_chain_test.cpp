/*
 * Walks a TableChain over tables built in memory, checking how links are added up, what each step
 * back restores, and that loops, overflow and a full chain end the walk.
 */
#include "codec/table_chain.h"

#include "codec/table_codec.h"
#include "disklib/kxtypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace codec {
namespace {

// Takes up to four entries; unused ones keep type 0. No signature is written, as the chain doesn't
// look at it.
std::vector<std::uint8_t> table(std::vector<std::pair<std::uint8_t, std::uint32_t>> entries) {
    std::vector<std::uint8_t> s(512);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        s[kTableOffset + kEntrySize * i + 4] = entries[i].first;
        kxdPut32(&s[kTableOffset + kEntrySize * i + 8], entries[i].second);
    }
    return s;
}

TEST(TableChain, WalksIntoTheChainAndBack) {
    TableChain c;
    const auto mbr = table({{0x06, 63}, {0x05, 64260}});
    const auto ebr1 = table({{0x01, 63}, {0x05, 16065}});  // links count from the extended partition
    const auto ebr2 = table({{0x83, 63}});
    EXPECT_TRUE(HasExtendedEntry(mbr.data()));
    ASSERT_TRUE(c.Descend(mbr.data()));
    EXPECT_EQ(c.Current(), 64260u);
    EXPECT_TRUE(c.InChain());
    EXPECT_EQ(c.Base(), 64260u);
    ASSERT_TRUE(c.Descend(ebr1.data()));
    // The second link is added to the base: 64260 + 16065 = 80325.
    EXPECT_EQ(c.Current(), 64260u + 16065);
    EXPECT_EQ(c.Level(), 2);
    EXPECT_FALSE(HasExtendedEntry(ebr2.data()));
    // A failed descent leaves the level at 2, so two steps back reach the master boot record.
    EXPECT_FALSE(c.Descend(ebr2.data()));
    ASSERT_TRUE(c.Ascend());
    EXPECT_TRUE(c.InChain());
    ASSERT_TRUE(c.Ascend());
    EXPECT_EQ(c.Current(), 0u);
    EXPECT_FALSE(c.InChain());
    EXPECT_FALSE(c.Ascend());
    EXPECT_EQ(c.Level(), 0);
}

TEST(TableChain, LoopsAndAFullChainStop) {
    TableChain c;
    ASSERT_TRUE(c.Descend(table({{0x0F, 1000}}).data()));
    // A link of 0 names the first extended table again; a link to the MBR's own sector too.
    EXPECT_FALSE(c.NextTable(table({{0x05, 0}}).data()));
    ASSERT_TRUE(c.Descend(table({{0x05, 10}}).data()));
    // The current table is 1000 + 10 = 1010, so the same link leads to itself.
    EXPECT_FALSE(c.NextTable(table({{0x05, 10}}).data()));
    EXPECT_FALSE(c.NextTable(table({{0x05, 0xFFFFFFFFu}}).data()));  // past 32 bits
    TableChain full;
    full.Descend(table({{0x05, 1}}).data());
    // The base is 1 and the links rise, giving new sectors 2, 3, 4 and so on. The loop check never
    // applies, and the limit alone stops the walk.
    for (std::uint32_t i = 1; full.Level() < TableChain::kMaxLevels - 1; ++i)
        ASSERT_TRUE(full.Descend(table({{0x05, i}}).data()));
    EXPECT_EQ(full.Level(), 127);
    EXPECT_FALSE(full.Descend(table({{0x05, 5000}}).data()));
}

}  // namespace
}  // namespace codec
