// The layout calculation, the default cluster sizes and CalculateVars.
#include <gtest/gtest.h>

#include "core/prefs.h"
#include "fat/fat_layout.h"
#include "fat/fat_types.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "recording_bridge.h"

namespace {

// Rows of CASES fill this by position, so the field order is the column order.
struct Case {
    const char* name;
    u32 total, spc, align;
    u16 root;
    int fat32;
    // expected; 0xFFFFFFFF: not checked
    u32 spf, rootEntries, firstData, clusters, used, reserved;
};

void PrintTo(const Case& p, std::ostream* os) { *os << p.name; }

constexpr u32 ANY = 0xFFFFFFFFu;

// In the 64 KB row the FATs take up the space that the cluster limit leaves: 1 reserved + 2 *
// 15391 + 96 root sectors = 30879, plus 65278 * 128, is 8386463. That is 97 sectors short of the
// total, less than one cluster, so a count over the whole partition gives 65278 as well.
const Case CASES[] = {
    {"FAT16 32 sectors per cluster", 2000000, 32, 0, 512, 0, 245, 512, 523, 62483, 1999979, 1},
    {"FAT16 limited to 65278 clusters", 2000000, 16, 0, 512, 0, 255, 1024, 575, 65278, 1045023, 1},
    {"64 KB clusters", 8386560, 128, 0, 512, 0, 15391, 1536, ANY, 65278, ANY, 1},
    {"FAT32", 16000000, 8, 0, 0, 1, 15596, 0, ANY, 1996097, 16000000, 32},
    // 4085 clusters would be FAT12 to one reader and FAT16 to another.
    {"would give 4085 clusters", 32737, 8, 0, 512, 0, ANY, ANY, ANY, 4084, ANY, 1},
    {"would give 4086 clusters", 32753, 8, 0, 512, 0, ANY, ANY, ANY, 4084, ANY, 1},
    // A requested root keeps its size on large clusters.
    {"root of 1100 at 16 sectors per cluster", 1000000, 16, 0, 1100, 0, ANY, 1104, ANY, ANY, ANY, 1},
    {"root of 1100 at 32 sectors per cluster", 1000000, 32, 0, 1100, 0, ANY, 1104, ANY, ANY, ANY, 1},
    {"root of 1536 at 16 sectors per cluster", 1000000, 16, 0, 1536, 0, ANY, 1536, ANY, ANY, ANY, 1},
    // Alignment slack that a full root cannot take stays in the reserved area.
    {"aligned, full root", 264951, 4, 1, 1536, 0, 255, 1536, ANY, 65278, ANY, 3},
};

class Layout : public ::testing::TestWithParam<Case> {};

TEST_P(Layout, GivesTheExpectedLayout) {
    const Case& c = GetParam();
    FAT_PARMS p{};
    CalculateFAT(1, 512, c.total, c.spc, c.align, 2, c.root, c.fat32, &p);
    auto expect = [](u32 want, u32 got, const char* what) {
        if (want != ANY) {
            EXPECT_EQ(got, want) << what;
        }
    };
    expect(c.spf, p.sectsPerFat, "sectors per FAT");
    expect(c.rootEntries, p.rootEntries, "root entries");
    expect(c.firstData, p.firstDataSect, "first data sector");
    expect(c.clusters, p.clusters, "clusters");
    expect(c.used, p.totalSects, "sectors used");
    expect(c.reserved, p.reservedSects, "reserved sectors");
    EXPECT_EQ(p.firstDataSect, p.reservedSects + p.rootSects + 2 * p.sectsPerFat);
    EXPECT_EQ(p.dataSects, p.clusters * c.spc);
    // AlignFat returns how many sectors are missing to the wanted remainder, so 0 means aligned.
    // In the aligned row 1 + 510 + 96 = 607 leaves 3 modulo 4 where 1 is wanted; the 2 missing
    // sectors raise the reserved area to 3 and the data start to 609.
    if (c.align) {
        EXPECT_EQ(AlignFat(c.align, p.firstDataSect, c.spc), 0u) << "data start aligned";
    }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique, so
// "64 KB clusters" becomes 64_KB_clusters and two names may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, Layout, ::testing::ValuesIn(CASES),
                         [](const auto& p) {
                             std::string n = p.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Over a grid of sizes, cluster sizes, roots and alignments, every layout
// that CalculateVars accepts is one the readers agree on.
TEST(LayoutScan, EveryAcceptedLayoutIsSound) {
    // Counts the layouts that were really checked. Refused ones are skipped, so without the final
    // test a CalculateVars that refused everything would pass.
    int accepted = 0;
    for (u32 spc = 1; spc <= 128; spc *= 2) {
        for (u32 root : {512u, 1024u, 1100u, 1536u}) {
            for (u32 align : {0u, 1u, 63u}) {
                for (u64 t = 2000; t < 9000000; t += t / 37 + 997) {
                    for (int fat32 : {0, 1}) {
                        FAT_VARS v;
                        if (v.CalculateVars(1, 512, static_cast<u32>(t), spc, align, 2, root, fat32) != KX_OK) continue;
                        ++accepted;
                        SCOPED_TRACE(testing::Message() << "total " << t << " spc " << spc << " root " << root
                                                        << " align " << align << " fat32 " << fat32);
                        ASSERT_LE(v.totalSects, t);
                        // A reader divides the sectors after the system area by the cluster size,
                        // and that count must be the one the layout was made for.
                        ASSERT_EQ((v.totalSects - v.FirstDataSect()) / spc, v.clusters) << "readers count the FAT's clusters";
                        // When the whole partition gives the same count, stopping short would
                        // waste sectors. When it gives a larger one, the check above already
                        // forces totalSects below t.
                        if ((t - v.FirstDataSect()) / spc == v.clusters) {
                            ASSERT_EQ(v.totalSects, t) << "the volume takes the whole partition";
                        }
                        ASSERT_EQ(v.fatType, fat32 ? FAT_TYPE_32 : FatTypeForClusters(v.clusters));
                        ASSERT_TRUE(v.clusters < 4085 || v.clusters > 4086);
                        u64 fatEntries = u64{v.sectsPerFat} * 512 * 2 / (v.fatType == FAT_TYPE_12 ? 3 : 1) /
                                         (v.fatType == FAT_TYPE_16 ? 2 : v.fatType == FAT_TYPE_32 ? 4 : 1);
                        ASSERT_GE(fatEntries, u64{v.clusters} + 2) << "the FAT describes every cluster";
                        if (!fat32) {
                            ASSERT_GE(v.rootEntries, root) << "the root keeps the size asked for";
                        }
                        if (align) {
                            ASSERT_EQ(AlignFat(align, v.FirstDataSect(), spc), 0u);
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(accepted, 1000);
}

// Two entries are added for the reserved ones at the start of a FAT: 4086 entries of 12 bits are
// 6129 bytes, 12 sectors; 4089 of 16 bits are 8178 bytes, 16 sectors. 65280 of 16 bits fill 255
// sectors exactly, so 65278 is the most clusters that such a FAT can describe.
TEST(LayoutHelpers, SectorsPerFatAndAlignment) {
    EXPECT_EQ(CalculateSectsPerFat(4084, 512, 0), 12u);   // 12-bit entries
    EXPECT_EQ(CalculateSectsPerFat(4087, 512, 0), 16u);   // 16-bit entries
    EXPECT_EQ(CalculateSectsPerFat(65278, 512, 0), 255u);
    EXPECT_EQ(CalculateSectsPerFat(1996097, 512, 1), 15596u);
    // The result is the first argument minus the second, modulo the third: 5 - 3 = 2, while 3 - 5
    // = -2 becomes 6. A cluster size of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(AlignFat(0, 523, 32), 21u);  // 523 + 21 = 544 = 17 clusters of 32
    EXPECT_EQ(AlignFat(5, 3, 8), 2u);
    EXPECT_EQ(AlignFat(3, 5, 8), 6u);  // taken non-negative
    EXPECT_EQ(AlignFat(7, 5, 0), 0u);
}

TEST(LayoutHelpers, DegenerateInputGivesNoClusters) {
    // One reserved sector, two FATs of at least one sector and 32 root sectors need 35, so 34 is
    // the largest total that cannot even hold the system area. An unsigned subtraction that went
    // below zero would show up here as a huge cluster count.
    for (u32 total : {0u, 10u, 34u}) {
        FAT_PARMS p{};
        CalculateFAT(1, 512, total, 8, 0, 2, 512, 0, &p);
        EXPECT_EQ(p.clusters, 0u) << total;
    }
    FAT_PARMS p{};
    CalculateFAT(1, 512, 100000, 0, 0, 2, 512, 0, &p);
    EXPECT_EQ(p.clusters, 0u) << "no cluster size";
    CalculateFAT(1, 512, 100000, 8, 0, 0, 512, 0, &p);
    EXPECT_EQ(p.clusters, 0u) << "no FAT";
}

TEST(CalculateVars, FillsTheLayoutAndRefusesImpossibleOnes) {
    FAT_VARS v;
    ASSERT_EQ(v.CalculateVars(1, 512, 20000, 8, 0, 2, 100, 0), KX_OK);
    EXPECT_EQ(v.rootEntries, 512) << "never fewer than 512 root entries";
    EXPECT_EQ(v.fatType, FAT_TYPE_12);
    EXPECT_EQ(v.fatMirrored, 1u);
    EXPECT_EQ(v.fsInfoSect, 1);
    EXPECT_EQ(v.backupBootSect, 6);

    // The volume takes the partition whole, the sectors short of a cluster
    // at its end included.
    ASSERT_EQ(v.CalculateVars(1, 512, 64260, 4, 0, 2, 1024, 0), KX_OK);
    EXPECT_EQ(v.totalSects, 64260u);
    EXPECT_EQ((v.totalSects - v.FirstDataSect()) / 4, v.clusters);
    EXPECT_NE((v.totalSects - v.FirstDataSect()) % 4, 0u) << "fixture: a partial cluster at the end";

    // With the clusters capped, the unused tail of the partition is not
    // counted into the volume: a reader would count more clusters than the
    // FAT describes.
    ASSERT_EQ(v.CalculateVars(1, 512, 2000000, 16, 0, 2, 512, 0), KX_OK);
    // Counted over the whole partition, (2000000 - 575) / 16 would be 124964 clusters, beyond the
    // FAT16 range. Ending at 575 + 65278 * 16 = 1045023 keeps the count right.
    EXPECT_EQ(v.clusters, 65278u);
    EXPECT_EQ(v.totalSects, 1045023u);
    EXPECT_EQ(v.fatType, FAT_TYPE_16);

    ASSERT_EQ(v.CalculateVars(1, 512, 8386560, 128, 0, 2, 512, 0), KX_OK);
    EXPECT_EQ(v.fatType, FAT_TYPE_16) << "an oversized FAT stays FAT16";

    ASSERT_EQ(v.CalculateVars(1, 512, 16000000, 8, 0, 2, 0, 1), KX_OK);
    EXPECT_EQ(v.fatType, FAT_TYPE_32);
    EXPECT_EQ(v.reservedSects, 32u);
    EXPECT_EQ(v.rootEntries, 0);

    EXPECT_EQ(v.CalculateVars(1, 512, 1000000, 16, 0, 2, 2048, 0), FAT_ERR_ROOT_TOO_BIG);
    // 200000 / 8 is at most 25000 clusters, which a reader would take for FAT16. The next size
    // gives nearly 2.5 million, well above the 1996097 accepted earlier.
    EXPECT_EQ(v.CalculateVars(1, 512, 200000, 8, 0, 2, 0, 1), FAT_ERR_CLUSTER_RANGE) << "too small for FAT32";
    EXPECT_EQ(v.CalculateVars(1, 512, 20000000, 8, 0, 2, 0, 1), FAT_ERR_CLUSTER_RANGE) << "too large for FAT32";
    EXPECT_EQ(v.CalculateVars(1, 512, 30, 8, 0, 2, 512, 0), FAT_ERR_CLUSTER_RANGE) << "no room for a cluster";
    EXPECT_EQ(v.CalculateVars(1, 1024, 200000, 8, 0, 2, 512, 0), KX_ERR_BAD_ARGUMENT) << "512-byte sectors only";
    EXPECT_EQ(v.CalculateVars(1, 512, 200000, 0, 0, 2, 512, 0), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(v.CalculateVars(1, 512, 200000, 6, 0, 2, 512, 0), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(v.CalculateVars(1, 512, 200000, 8, 0, 0, 512, 0), KX_ERR_BAD_ARGUMENT);
}

TEST(ClusterSize, DefaultTables) {
    struct Row {
        u32 total;
        int fat32;
        int result;
        u8 spc;
    };
    // Pairs such as 260096 and 260097 show that a limit belongs to the smaller cluster size. The
    // small end runs the other way, from 8 sectors at 32737 to 4 at 32738, because there the type
    // changes from FAT12 to FAT16.
    const Row rows[] = {
        {20000, 0, 0, 8},       {32737, 0, 0, 8},       {32738, 0, 0, 4},       {260096, 0, 0, 4},
        {260097, 0, 0, 8},      {522240, 0, 0, 8},      {522241, 0, 0, 16},     {1046528, 0, 0, 16},
        {2095104, 0, 0, 32},    {4192256, 0, 0, 64},    {4192257, 0, 727, 0},   {16775168, 1, 0, 8},
        {16775169, 1, 0, 16},   {33552384, 1, 0, 16},   {67106816, 1, 0, 32},   {134215680, 1, 0, 64},
        {134215681, 1, 727, 0},
    };
    testsupport::RecordingBridge bridge;
    for (const Row& r : rows) {
        u8 spc = 0;
        int got = r.fat32 ? FAT_VOLUME::SelectFat32ClustSize(r.total, &spc) : FAT_VOLUME::SelectClustSize(r.total, &spc);
        EXPECT_EQ(got, r.result) << r.total;
        if (r.result == 0) {
            EXPECT_EQ(spc, r.spc) << r.total;
        }
    }
}

TEST(ClusterSize, SixtyFourKilobyteClustersOnlyWhenAllowed) {
    PREFERENCES prefs;
    testsupport::RecordingBridge bridge(&prefs);
    u8 spc = 0;
    // The option is set after the bridge was built and still changes the next result, so the
    // preference is read at each call.
    EXPECT_EQ(FAT_VOLUME::SelectClustSize(8386560, &spc), 727);
    prefs.options |= PREFS_ALLOW_64K_CLUSTERS;
    EXPECT_EQ(FAT_VOLUME::SelectClustSize(8386560, &spc), 0);
    EXPECT_EQ(spc, 128);
    EXPECT_EQ(FAT_VOLUME::SelectClustSize(8386561, &spc), 727) << "larger fails whatever the preference";
}

}  // namespace
