// Geometry limits of mkfs.fat volumes filled by mtools: every size range
// offered must be one the layout code can build with room for the data, and
// damaged FATs are refused rather than walked for ever.
#include <gtest/gtest.h>

#include "core/kxle.h"
#include "core/limits.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_test_disk.h"

using namespace fattest;

namespace {

constexpr KXRESULT DAMAGED_FAT = 2002;

class GeometryLimits : public FatTestDisk {
protected:
    FAT_VOLUME* vol = nullptr;
    partition_info_tag* pi = nullptr;
    FAT_LIMITS limits;

    void SetUp() override {
        FatTestDisk::SetUp();
        args.push_back("/IPE");  // partitions of any size, not only whole cylinders
    }
    void TearDown() override {
        delete vol;
        vol = nullptr;
        FatTestDisk::TearDown();
    }
    void Make(std::uint32_t sectors, std::uint8_t type, const std::vector<std::string>& mkfs) {
        MakeDisk(sectors, type);
        auto r = MkfsFat(mkfs);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void Mount() {
        pi = Open();
        ASSERT_NE(pi, nullptr);
        vol = new FAT_VOLUME(pi);
        ASSERT_EQ(vol->Init(), KX_OK);
    }
    void Copy(const std::string& name, std::size_t size) {
        fs::path src = tmp.path() / "src.bin";
        testsupport::write_file(src, Bytes(size, 0x5A));
        auto r = Mtools({"mcopy", "-o", src.string(), "::/" + name});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // Sets FAT entry `c` in every copy of a FAT16 volume.
    void SetFat16(std::uint32_t c, std::uint16_t value) {
        Bytes boot = Sector(0);
        const std::uint32_t reserved = kxGetLe16(boot.data() + 14), perFat = kxGetLe16(boot.data() + 22);
        for (std::uint32_t copy = 0; copy < boot[16]; ++copy) {
            Bytes v{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
            Patch(reserved + copy * perFat + c * 2 / 512, c * 2 % 512, v);
        }
    }
};

struct RangeCase {
    const char* name;
    std::uint32_t sectors;
    std::uint8_t type;
    std::vector<std::string> mkfs;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class OfferedRanges : public GeometryLimits, public ::testing::WithParamInterface<RangeCase> {};

// Every range offered is a layout CalculateVars builds with at least the
// clusters the data needs, of the type the range belongs to.
TEST_P(OfferedRanges, CanBeLaidOutAndHoldTheData) {
    const RangeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make(c.sectors, c.type, c.mkfs));
    ASSERT_NO_FATAL_FAILURE(Fill({3000, 70000, 513, 200000, 1, 40000}));
    ASSERT_NO_FATAL_FAILURE(Mount());
    ASSERT_EQ(vol->GetGeometryLimits(&limits, 0), KX_OK);
    const FAT_VARS& v = *vol->vars;
    int offered = 0;
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i) {
        const u32 spc = 1u << i, needed = limits.clustersInUse[i];
        SCOPED_TRACE("cluster of " + std::to_string(spc) + " sectors");
        EXPECT_EQ(limits.fat16Minimum[i] == 0, limits.fat16Maximum[i] == 0);
        EXPECT_EQ(limits.fat32Minimum[i] == 0, limits.fat32Maximum[i] == 0);
        for (u32 size : {limits.fat16Minimum[i], limits.fat16Maximum[i]}) {
            if (!size) continue;
            ++offered;
            FAT_VARS n;
            ASSERT_EQ(n.CalculateVars(v.reservedSects, 512, size, spc, 0, v.numFats, v.rootEntries, 0), KX_OK)
                << size;
            EXPECT_NE(n.fatType, FAT_TYPE_32);
            EXPECT_GE(n.clusters, needed) << size;
            EXPECT_TRUE(n.clusters < 4085 || n.clusters > 4086) << n.clusters;
        }
        for (u32 size : {limits.fat32Minimum[i], limits.fat32Maximum[i]}) {
            if (!size) continue;
            ++offered;
            FAT_VARS n;
            ASSERT_EQ(n.CalculateVars(32, 512, size, spc, 0, v.numFats, 0, 1), KX_OK) << size;
            EXPECT_EQ(n.fatType, FAT_TYPE_32);
            EXPECT_GE(n.clusters, needed) << size;
        }
        // Every range is whole cylinders from the partition's boundary.
        for (u32 size :
             {limits.fat16Minimum[i], limits.fat16Maximum[i], limits.fat32Minimum[i], limits.fat32Maximum[i]}) {
            if (size) {
                EXPECT_EQ((size - pi->toNextCylinder) % pi->cylinderSize, 0u) << size;
            }
        }
    }
    EXPECT_GT(offered, 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, OfferedRanges,
                         ::testing::Values(RangeCase{"fat12", 16065 - 63, 0x01, {"-F", "12", "-s", "4"}},
                                           RangeCase{"fat16", 16065 * 20 - 63, 0x06, {"-F", "16", "-s", "8"}},
                                           RangeCase{"fat32", 16065 * 60 - 63, 0x0B, {"-F", "32", "-s", "1"}}),
                         [](const ::testing::TestParamInfo<RangeCase>& p) { return std::string(p.param.name); });

// In whole clusters: a one-sector file needs one cluster at every size.
TEST_F(GeometryLimits, ChainsCountInWholeClustersOfEachSize) {
    ASSERT_NO_FATAL_FAILURE(Make(4000, 0x01, {"-F", "12", "-s", "1"}));
    ASSERT_NO_FATAL_FAILURE(Copy("ONE.BIN", 100));
    ASSERT_NO_FATAL_FAILURE(Copy("FIVE.BIN", 5 * 512));
    ASSERT_NO_FATAL_FAILURE(Mount());
    ASSERT_EQ(vol->GetGeometryLimits(&limits, 0), KX_OK);
    const u32 want[FAT_LIMITS_CLUSTER_SIZES] = {6, 1 + 3, 1 + 2, 2, 2, 2, 2, 2};
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i) EXPECT_EQ(limits.clustersInUse[i], want[i]) << i;
    // Mode 1 counts bytes and slack instead.
    ASSERT_EQ(vol->GetGeometryLimits(&limits, 1), KX_OK);
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i) {
        const u64 unit = 512u << i;
        EXPECT_EQ(limits.usedBytes[i], 100u + 5 * 512) << i;
        EXPECT_EQ(limits.wastedBytes[i], (unit - 100) + ((5 * 512 + unit - 1) / unit * unit - 5 * 512)) << i;
    }
}

// A cluster size whose clusters the volume cannot fill with its data gets
// no range, and no larger size does.
TEST_F(GeometryLimits, NoRangeOnceTheDataNoLongerFits) {
    ASSERT_NO_FATAL_FAILURE(Make(4000, 0x01, {"-F", "12", "-s", "1"}));
    // Three 256 KB files and 25 tiny ones: at 64 sectors a cluster that is
    // 49 of ~62 clusters, at 128 sectors 37 of ~31.
    for (int k = 0; k < 3; ++k) ASSERT_NO_FATAL_FAILURE(Copy("BIG" + std::to_string(k) + ".BIN", 256 * 1024));
    for (int k = 0; k < 25; ++k) ASSERT_NO_FATAL_FAILURE(Copy("S" + std::to_string(k) + ".BIN", 10));
    ASSERT_NO_FATAL_FAILURE(Mount());
    ASSERT_EQ(vol->GetGeometryLimits(&limits, 0), KX_OK);
    u32 firstNone = FAT_LIMITS_CLUSTER_SIZES;
    for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i)
        if (firstNone == FAT_LIMITS_CLUSTER_SIZES && limits.fat16Maximum[i] == 0) firstNone = i;
    ASSERT_GT(firstNone, 0u);
    EXPECT_EQ(firstNone, 7u);
    for (u32 i = firstNone; i < FAT_LIMITS_CLUSTER_SIZES; ++i) {
        EXPECT_EQ(limits.fat16Minimum[i] | limits.fat16Maximum[i] | limits.fat32Minimum[i] | limits.fat32Maximum[i], 0u)
            << i;
    }
}

// Too little free space for a FAT32 FAT, and a type that never gets FAT32.
class NoFat32 : public GeometryLimits, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(NoFat32, RangeForAFullVolumeOrType12) {
    {
        const std::uint8_t type = GetParam();
        ASSERT_NO_FATAL_FAILURE(Make(16065 * 4 - 63, type, {"-F", "16", "-s", "4"}));
        if (type == 0x06) {
            ASSERT_NO_FATAL_FAILURE(Copy("FULL.BIN", (16065 * 4 - 63 - 600) * 512ull));
        }
        ASSERT_NO_FATAL_FAILURE(Mount());
        ASSERT_EQ(vol->GetGeometryLimits(&limits, 0), KX_OK);
        u32 fat16 = 0;
        for (u32 i = 0; i < FAT_LIMITS_CLUSTER_SIZES; ++i) {
            EXPECT_EQ(limits.fat32Minimum[i], 0u) << i;
            EXPECT_EQ(limits.fat32Maximum[i], 0u) << i;
            fat16 |= limits.fat16Maximum[i];
        }
        EXPECT_NE(fat16, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, NoFat32, ::testing::Values(std::uint8_t{0x06}, std::uint8_t{0x12}));

// A chain into a free entry, and a chain round a cycle, are a damaged FAT.
class DamagedChains : public GeometryLimits, public ::testing::WithParamInterface<bool> {};

TEST_P(DamagedChains, AreRefused) {
    {
        const bool cycle = GetParam();
        ASSERT_NO_FATAL_FAILURE(Make(16065 * 4 - 63, 0x06, {"-F", "16", "-s", "4"}));
        ASSERT_NO_FATAL_FAILURE(Copy("A.BIN", 4 * 2048));
        std::vector<std::uint32_t> chain = Chain("::/A.BIN");
        ASSERT_EQ(chain.size(), 4u);
        if (cycle)
            SetFat16(chain[3], static_cast<std::uint16_t>(chain[1]));
        else
            SetFat16(chain[2], 0);
        ASSERT_NO_FATAL_FAILURE(Mount());
        EXPECT_EQ(vol->GetGeometryLimits(&limits, 0), DAMAGED_FAT);
    }
}

INSTANTIATE_TEST_SUITE_P(IntoFreeOrCycle, DamagedChains, ::testing::Bool());

}  // namespace
