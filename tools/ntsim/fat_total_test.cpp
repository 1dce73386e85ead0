/*
 * Formats real volumes with mkfs.fat, pretends the partition is shorter than the volume, and
 * checks that clamp_fat_total brings the total back to the partition's size. The fixed volume is
 * then judged by fsck.fat, and a second call must change nothing. A separate test covers a sector
 * that is not FAT.
 */
#include "fat_total.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "test_images.h"
#include "testsupport.h"

namespace ntsim {
namespace {

using ntsim_test::le16;
using ntsim_test::le32;
using ntsim_test::read_sectors;

// The FAT width and cluster size stay text because they go straight onto the mkfs.fat command
// line.
struct FatCase {
    const char* bits;
    const char* cluster;
    std::uint32_t count;  // sectors given to mkfs.fat, rounded up to 1 KiB blocks
    std::uint32_t past;   // how far the volume reaches past its partition
};

void PrintTo(const FatCase& c, std::ostream* os) { *os << "FAT" << c.bits << " " << c.count << " past " << c.past; }

class FatTotal : public ::testing::TestWithParam<FatCase> {};

std::uint32_t total_of(const std::vector<std::uint8_t>& boot) {
    return le16(boot, 19) != 0 ? le16(boot, 19) : le32(boot, 32);
}

TEST_P(FatTotal, ShrinksAVolumePastItsPartitionAndStaysClean) {
    const FatCase c = GetParam();
    testsupport::TempDir tmp;
    const auto image = tmp.path() / "disk.img";
    testsupport::write_file(image, {});
    // Room for the 63 sectors before the volume and a spare cylinder behind it, so a volume
    // rounded upward still fits in the file.
    std::filesystem::resize_file(image, (std::uint64_t{c.count} + 63 + 16065) * 512);
    // The size is given in 1 KiB blocks, rounded up: 32067 sectors become 16034 blocks, or 32068
    // sectors.
    auto mkfs = testsupport::run({"mkfs.fat", "--offset=63", "-h", "63", "-g", "255/63", "-a", "-F", c.bits, "-s",
                                  c.cluster, image.string(), std::to_string((c.count + 1) / 2)});
    ASSERT_EQ(mkfs.status, 0) << mkfs.out;
    const std::uint32_t made = total_of(read_sectors(image, 63, 1));
    ASSERT_GE(made, c.count - 1);
    // Taken from the size really made, so the overhang is exact however mkfs.fat rounded.
    const std::uint32_t partition = made - c.past;
    EXPECT_TRUE(clamp_fat_total(image, 63 * 512, partition));
    const auto boot = read_sectors(image, 63, 1);
    EXPECT_EQ(total_of(boot), partition);
    if (std::string(c.bits) == "32") {
        const auto backup = read_sectors(image, 63 + le16(boot, 50), 1);
        // The whole sectors must match, not just their totals.
        EXPECT_EQ(boot, backup);
    } else {
        EXPECT_EQ(le32(boot, 32), partition > 0xFFFF ? partition : 0u);
    }

    const auto part = tmp.path() / "part.img";
    // Cut at the partition's end, so a total still too large would reach past the file.
    ntsim_test::extract(image, 63, partition, part);
    auto check = testsupport::run({"fsck.fat", "-n", part.string()});
    EXPECT_EQ(check.status, 0) << check.out;

    // Inside the partition now: nothing more to change.
    const auto before = read_sectors(image, 63, 64);
    EXPECT_FALSE(clamp_fat_total(image, 63 * 512, partition));
    EXPECT_EQ(read_sectors(image, 63, 64), before);
}

// Overhangs of one sector and of a full track, with totals on both sides of the 16-bit limit.
INSTANTIATE_TEST_SUITE_P(Types, FatTotal,
                         ::testing::Values(FatCase{"12", "4", 16002, 1}, FatCase{"16", "1", 32067, 1},
                                           FatCase{"16", "2", 80262, 63}, FatCase{"32", "1", 80262, 1},
                                           FatCase{"32", "1", 80262, 63}),
                         [](const auto& p) {
                             return std::string("FAT") + p.param.bits + "_" + std::to_string(p.param.count) +
                                    "_past_" + std::to_string(p.param.past);
                         });

TEST(FatTotalRefuses, ASectorThatIsNoBootSector) {
    testsupport::TempDir tmp;
    const auto image = tmp.path() / "blank.img";
    testsupport::write_file(image, std::vector<std::uint8_t>(64 * 512));
    // The contents are kept to show that the refusal comes before any write.
    const auto before = testsupport::read_file(image);
    EXPECT_THROW(clamp_fat_total(image, 0, 32), std::runtime_error);
    EXPECT_EQ(testsupport::read_file(image), before);
}

}  // namespace
}  // namespace ntsim
