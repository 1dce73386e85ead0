/*
 * Checks the name lookup over all 256 type bytes and the picker rows against their own prefixes,
 * with fixed counts so that an added or dropped entry shows up.
 */
#include "codec/type_names.h"

#include <gtest/gtest.h>

#include <set>

namespace codec {
namespace {

TEST(PartitionTypeNames, NamesAndGaps) {
    struct Case {
        std::uint8_t type;
        const char* name;
    };
    const Case cases[] = {
        {0x00, "Freespace"},
        {0x06, "FAT16B"},
        {0x0F, "Extended X"},
        {0x13, ""},
        {0x3C, "Tolvane Recoverable Partition"},
        {0x68, "Novell Netware"},
        {0x99, "Mylex DCE376 EISA SCSI controller, partition past the 1024th cylinder."},
        {0xC7, "Disabled NT IFS volume set, Syrinx, Cyrinix"},
        {0xFD, ""},
        {0xFF, "Xenix bad-block table"},
    };
    // The cast makes a failure print a number; a uint8_t would be streamed as a character.
    for (const Case& k : cases) EXPECT_STREQ(PartitionTypeName(k.type), k.name) << int(k.type);
    int named = 0;
    // The counter is an int because a uint8_t would wrap after 255 and never end the loop. Reading
    // the first character relies on gaps giving "" and not null.
    for (int t = 0; t < 256; ++t) named += *PartitionTypeName(static_cast<std::uint8_t>(t)) != 0;
    EXPECT_EQ(named, 78);
}

TEST(PartitionTypePicker, ItemsAndPreselection) {
    const std::vector<std::string>& items = PartitionTypeItems();
    ASSERT_EQ(items.size(), 31u);
    EXPECT_EQ(items.front(), "00  Freespace");
    EXPECT_EQ(items[10], "0F  Extended X ");
    EXPECT_EQ(items.back(), "C7  Disabled NT IFS volume set");
    std::set<std::uint8_t> types;
    for (const std::string& item : items) {
        std::optional<std::uint8_t> t = PartitionTypeOfItem(item);
        ASSERT_TRUE(t) << item;
        types.insert(*t);
        // From row to type and back, which fails if an earlier row has the same prefix.
        EXPECT_EQ(items[PartitionTypeSelection(*t)], item);
    }
    EXPECT_EQ(types.size(), items.size());
    EXPECT_EQ(items[PartitionTypeSelection(0x3C)], "3C  Tolvane Recoverable Partition");
    EXPECT_EQ(PartitionTypeSelection(0x12), 0u);  // not offered
}

}  // namespace
}  // namespace codec
