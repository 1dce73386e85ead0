/*
 * Checks the conversion and the packing against tables of worked values, chosen where the sector,
 * head or cylinder rolls over and on both sides of cylinder 1023.
 */
#include "geometry.h"

#include <gtest/gtest.h>

namespace ntsim {
namespace {

struct ChsCase {
    std::uint32_t lba, cylinder, head, sector;
};

TEST(Chs, LbaToChs) {
    const ChsCase cases[] = {
        {0, 0, 0, 1},         {62, 0, 0, 63},          {63, 0, 1, 1},
        {16064, 0, 254, 63},  {16065, 1, 0, 1},        {1023u * 16065 + 16064, 1023, 254, 63},
        {1024u * 16065, 1024, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        const Chs got = lba_to_chs(c.lba);
        EXPECT_EQ(got.cylinder, c.cylinder);
        EXPECT_EQ(got.head, c.head);
        EXPECT_EQ(got.sector, c.sector);
    }
}

struct PackCase {
    const char* what;
    std::uint32_t lba;
    bool end;
    std::array<std::uint8_t, 3> bytes;
};

TEST(Chs, PackedFields) {
    // The fourth case is cylinder 1024, head 3, sector 5. Only the cylinder is clamped, to 1023,
    // so the sector byte is 0xC0 | 5 = 0xC5. The end case loses its own head and sector as well.
    const PackCase cases[] = {
        {"first track", 63, false, {1, 0x01, 0x00}},
        {"end of cylinder 1", 2 * 16065 - 1, true, {254, 0x3F, 0x01}},
        {"cylinder bits 8 and 9", 1023u * 16065, false, {0, 0xC1, 0xFF}},
        {"begin past 1023 keeps head and sector", 1024u * 16065 + 3 * 63 + 4, false, {3, 0xC5, 0xFF}},
        {"end past 1023 is the last BIOS sector", 2000u * 16065 + 5, true, {254, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.end ? pack_end_chs(c.lba) : pack_begin_chs(c.lba), c.bytes);
    }
}

}  // namespace
}  // namespace ntsim
