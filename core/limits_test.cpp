// Partition and FAT limits on hand-made tables, shaped as the FAT engine
// fills them: per cluster size, minimums rounded up and maximums rounded down
// to whole cylinders. The partition starts one track into its first
// cylinder (16 heads, 63 sectors), so whole cylinders end at G(k).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/limits.h"
#include "core/prefs.h"
#include "recording_bridge.h"

namespace {

constexpr u32 CYL = 16 * 63;
constexpr u32 TO_NEXT = CYL - 63;
// A size, not a sector number: G(0) is 945 and G(1) is 1953, which from start sector 63 end at
// sectors 1008 and 2016, multiples of CYL.
constexpr u32 G(u32 k) { return TO_NEXT + k * CYL; }

constexpr u32 K = 1024;

// TO_NEXT fits only a start one track into a cylinder, such as the default 63; a test that passes
// another start sets the cylinder fields itself. Fields not named here are zero.
partition_info_tag Partition(u8 kind, u32 room, u32 start = 63) {
    partition_info_tag pi{};
    pi.startSector = start;
    pi.toNextCylinder = TO_NEXT;
    pi.cylinderSize = CYL;
    pi.room = room;
    pi.fsKind = kind;
    return pi;
}

// ---- PARTITION_LIMITS ----

struct SizeCase {
    const char* name;
    u32 minimum, maximum, request, size;
};

// The request is clamped first, then rounded, and half of 1008 is 504, so 503 past an end goes
// down and 504 goes up. With the maximum G(100) + 800 the nearest end is G(101), so the size is
// rounded down again to G(100). With the minimum G(10) + 100 the nearest end is G(10), so it is
// rounded up to G(11). In the last row G(10) is too small and G(11) too large, which leaves the
// request as it was.
const std::vector<SizeCase> kSizes = {
    {"on a cylinder end", G(10), G(100), G(20), G(20)},
    {"nearest end below", G(10), G(100), G(20) + 503, G(20)},
    {"half a cylinder rounds up", G(10), G(100), G(20) + 504, G(21)},
    {"above the maximum", G(10), G(100), 0xFFFFFFFFu, G(100)},
    {"below the minimum", G(10), G(100), 0, G(10)},
    // Limits between cylinder ends: the rounding stays inside them.
    {"maximum between ends, nearest is past it", G(10), G(100) + 800, 0xFFFFFFFFu, G(100)},
    {"minimum between ends, nearest is under it", G(10) + 100, G(100), 0, G(11)},
    {"no cylinder end in the range", G(10) + 100, G(10) + 900, G(10) + 500, G(10) + 500},
};

TEST(PartitionLimits, SizesAreClampedAndRoundedWithinTheRange) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        partition_info_tag pi = Partition(FS_NTFS, G(200));
        PARTITION_LIMITS l;
        // Init stores the current size unchecked, so G(50) may lie outside a row's range, as it
        // does in the last one. No row expects G(50), so each SetSize must count as a change.
        l.Init(&pi, c.minimum, c.maximum, G(50));
        EXPECT_EQ(l.HaveParmsChanged(), 0u);
        l.SetSize(c.request);
        EXPECT_EQ(l.GetSize(), c.size);
        EXPECT_EQ(l.HaveParmsChanged(), c.size != G(50) ? 1u : 0u);
        EXPECT_EQ(l.start, 63u) << "the left edge stays";
    }
}

TEST(PartitionLimits, WithTheRightEdgeFixedTheStartFollowsTheSize) {
    partition_info_tag pi = Partition(FS_NTFS, 100000, 10000);
    // Cylinder ends now fall on sizes that are multiples of 1000. The right edge is at 10000 +
    // 5000 = 15000.
    pi.toNextCylinder = 0;
    pi.cylinderSize = 1000;
    PARTITION_LIMITS l;
    l.Init(&pi, 100, 90000, 5000);
    l.SetLeftEdgeLimits(1000, 2000);
    EXPECT_EQ(l.lowestStart, 9000u);
    EXPECT_EQ(l.highestStart, 12000u);
    l.AnchorRightEdge();
    EXPECT_EQ(l.GetMinSize(), 3000u);
    EXPECT_EQ(l.GetMaxSize(), 6000u);
    // 7000 is cut to 6000, and 15000 - 6000 puts the start at its lowest, 9000. Below, 3400 rounds
    // to 3000 and puts it at its highest, 12000.
    l.SetSize(7000);
    EXPECT_EQ(l.GetSize(), 6000u);
    EXPECT_EQ(l.start, 9000u);
    l.SetSize(3400);
    EXPECT_EQ(l.GetSize(), 3000u);
    EXPECT_EQ(l.start, 12000u);
    // The size limits set by AnchorRightEdge stay in force; only the recomputing of the start
    // ends.
    l.AnchorLeftEdge();
    l.SetSize(4000);
    EXPECT_EQ(l.start, 12000u) << "with the left edge fixed the start stays";
}

// ---- FAT_LIMITS ----

// The FAT12/16 and FAT32 tables of one volume; index i is a cluster of 2^i sectors.
struct Tables {
    // Sizes in sectors. A minimum and maximum of zero mean that the type cannot use that cluster
    // size.
    u32 fat16Min[8], fat16Max[8], fat32Min[8], fat32Max[8];
};

// A FAT16 volume of 512-byte sectors: every cluster size for FAT12/16,
// 4 KB to 32 KB for FAT32.
const Tables kFat16Tables = {
    {G(2), G(3), G(5), G(9), G(17), G(33), G(65), G(129)},
    {G(32), G(64), G(128), G(256), G(512), G(1024), G(2048), G(4096)},
    {0, 0, 0, G(520), G(1040), G(2080), G(4160), 0},
    {0, 0, 0, G(8000), G(16000), G(32000), G(64000), 0},
};

// A FAT32 volume: 4 KB to 64 KB for FAT32, 8 KB and up for FAT16.
const Tables kFat32Tables = {
    {0, 0, 0, 0, G(17), G(33), G(65), G(129)},
    {0, 0, 0, 0, G(512), G(1024), G(2048), G(4096)},
    {0, 0, 0, G(520), G(1040), G(2080), G(4160), G(8320)},
    {0, 0, 0, G(8000), G(16000), G(32000), G(64000), G(128000)},
};

// A small FAT32 volume, as mkfs.fat makes one: 512-byte to 2 KB clusters
// possible below the 4 KB range.
const Tables kSmallFat32Tables = {
    {0, 0, 0, 0, G(17), G(33), G(65), G(129)},
    {0, 0, 0, 0, G(512), G(1024), G(2048), G(4096)},
    {G(66), G(130), G(260), G(520), G(1040), G(2080), G(4160), 0},
    {G(4000), G(8000), G(16000), G(32000), G(64000), G(128000), G(256000), 0},
};

struct Volume {
    u8 kind;
    const Tables* tables;
    u32 sectorsPerCluster;
    u32 size;
    u32 usedRoot = 10;
    u32 rootEntries = 512;
    u32 room = G(200000);
};

// The 64 KB setting is not an argument of Init: it sits in prefs, which the bridge is given, so
// the tests that depend on it set it before they call make.
class FatLimits : public ::testing::Test {
protected:
    PREFERENCES prefs;
    testsupport::RecordingBridge bridge{&prefs};
    partition_info_tag pi{};
    u32 clusters[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Only index 3, the 4 KB clusters, has byte counts: 10240 is 20 sectors of waste and 1048576
    // is 2048 sectors of data.
    u64 wasted[8] = {0, 0, 0, 10240, 0, 0, 0, 0};
    u64 used[8] = {0, 0, 0, 1048576, 0, 0, 0, 0};

    // Refills the fixture's single pi, which outlives this call because PARTITION_LIMITS::Init
    // keeps the pointer it gets. A second make therefore changes the partition under limits built
    // earlier. ASSERT_EQ needs a void function and on failure leaves only make, not the test that
    // called it.
    void make(FAT_LIMITS& l, const Volume& v) {
        pi = Partition(v.kind, v.room);
        const Tables& t = *v.tables;
        u32 reserved = v.kind == FS_FAT32 ? 32 : 1;
        ASSERT_EQ(l.Init(t.fat16Min, t.fat16Max, t.fat32Min, t.fat32Max, clusters, wasted, used, v.size,
                         v.sectorsPerCluster, 512, v.usedRoot, v.rootEntries, 600, reserved, &pi),
                  0);
    }
};

// The steps run in order on one object, and the fields after them are the state expected at the
// end. Type 2 stands for FAT12/16 and 3 for FAT32, whose root directory has no fixed capacity,
// hence root 0.
struct Script {
    const char* name;
    Volume volume;
    bool allow64K;
    // One letter per step: s size, c cluster bytes, t FAT type, r root entries.
    std::vector<std::pair<char, u32>> steps;
    u32 size, clusterBytes;
    u8 type;
    u32 root;  // GetRootCapacity
};

const Volume kFat16{FS_FAT, &kFat16Tables, 4, G(100)};     // 2 KB clusters
const Volume kFat16At8K{FS_FAT, &kFat16Tables, 16, G(100)};
// G(3000) lies above the 32 KB maximum G(2048), so only 64 KB clusters can hold this volume.
const Volume kFat16At64K{FS_FAT, &kFat16Tables, 128, G(3000)};
const Volume kFat32{FS_FAT32, &kFat32Tables, 8, G(1000), 10, 0};  // 4 KB clusters
// G(80) fits the 512-byte range alone: the 1 KB range starts at G(130).
const Volume kSmallFat32{FS_FAT32, &kSmallFat32Tables, 1, G(80), 10, 0};
const Volume kSmallFat32At2K{FS_FAT32, &kSmallFat32Tables, 4, G(300), 10, 0};

// The expected values follow from the tables. G(200) is past the 2 KB maximum G(128), and 4 KB
// holds up to G(256). G(4) is under the 2 KB minimum G(5); 512 bytes and 1 KB both hold it, and
// 512 wins. G(1500) needs 32 KB clusters as FAT16, but as FAT32 it fits the 4 KB range from G(520)
// to G(8000). Small FAT32 cut to G(200) is under the 2 KB minimum G(260), and 1 KB is the largest
// size that still fits.
const std::vector<Script> kScripts = {
    {"its own size changes nothing", kFat16, false, {{'s', G(100)}}, G(100), 2 * K, 2, 512},
    {"a size past the 2 KB range takes 4 KB", kFat16, false, {{'s', G(200)}}, G(200), 4 * K, 2, 512},
    {"past every range below 64 KB: cut to the 32 KB maximum", kFat16, false, {{'s', G(3000)}}, G(2048), 32 * K,
     2, 512},
    {"with 64 KB clusters allowed they hold it", kFat16, true, {{'s', G(3000)}}, G(3000), 64 * K, 2, 512},
    {"under the 2 KB range: 512 bytes before 1 KB", kFat16, false, {{'s', G(4)}}, G(4), 512, 2, 512},
    {"a cluster size whose range holds the size", kFat16, false, {{'c', 8 * K}}, G(100), 8 * K, 2, 512},
    {"a larger cluster raises the size to its minimum", kFat16, false, {{'s', G(50)}, {'c', 32 * K}}, G(65),
     32 * K, 2, 512},
    {"a smaller cluster lowers the size to its maximum", kFat16, false, {{'c', 512}}, G(32), 512, 2, 512},
    {"64 KB clusters not allowed: the old size stays", kFat16, false, {{'c', 64 * K}}, G(100), 2 * K, 2, 512},
    {"no power of two: the old size stays", kFat16, false, {{'c', 3000}}, G(100), 2 * K, 2, 512},
    {"to FAT32: raised to its smallest size, first cluster from 4 KB", kFat16, false, {{'t', 3}}, G(520), 4 * K,
     3, 0},
    {"to FAT32 after a resize that took 32 KB: back to 4 KB", kFat16, false, {{'s', G(1500)}, {'t', 3}}, G(1500),
     4 * K, 3, 0},
    {"the recommended 2 KB replaces 8 KB on a size change", kFat16At8K, false, {{'s', G(101)}}, G(101), 2 * K, 2,
     512},
    {"a volume with 64 KB clusters keeps them without the preference", kFat16At64K, false, {{'s', G(3000)}},
     G(3000), 64 * K, 2, 512},
    {"FAT32 at its own size changes nothing", kFat32, false, {{'s', G(1000)}}, G(1000), 4 * K, 3, 0},
    {"FAT32 past the 4 KB and 8 KB ranges takes 16 KB", kFat32, false, {{'s', G(20000)}}, G(20000), 16 * K, 3, 0},
    {"FAT32 under its smallest size", kFat32, false, {{'s', G(10)}}, G(520), 4 * K, 3, 0},
    {"small FAT32 grown below the 4 KB range keeps its 512 bytes", kSmallFat32, false, {{'s', G(110)}}, G(110),
     512, 3, 0},
    {"small FAT32 grown into the recommended 2 KB range takes it", kSmallFat32, false, {{'s', G(9000)}}, G(9000),
     2 * K, 3, 0},
    {"small FAT32 shrunk below its own range: the largest that fits", kSmallFat32At2K, false, {{'s', G(200)}},
     G(200), 1 * K, 3, 0},
    {"FAT32 to FAT16: first cluster from 2 KB that holds the size", kFat32, false, {{'t', 2}}, G(1000), 16 * K,
     2, 512},
    {"FAT32 to FAT16 above every FAT16 range: lowered to the largest", kFat32, false, {{'s', G(5000)}, {'t', 2}},
     G(2048), 32 * K, 2, 512},
};

TEST_F(FatLimits, SettersKeepSizeClusterAndTypeConsistent) {
    for (const Script& c : kScripts) {
        SCOPED_TRACE(c.name);
        // Set before make, because the 64 KB entries of the limits' own tables already depend on
        // it once Init is done.
        prefs.SetAllow64KClusters(c.allow64K ? 1 : 0);
        FAT_LIMITS l;
        make(l, c.volume);
        for (auto [what, value] : c.steps) {
            if (what == 's') l.SetSize(value);
            if (what == 'c') l.SetClustSize(value);
            if (what == 't') l.SetFatType(static_cast<u8>(value));
            if (what == 'r') l.SetRootCapacity(value);
        }
        EXPECT_EQ(l.GetSize(), c.size);
        EXPECT_EQ(l.GetClustSize(), c.clusterBytes);
        EXPECT_EQ(l.GetFatType(), c.type);
        EXPECT_EQ(l.GetRootCapacity(), c.root);
        // Size, cluster size and type are each compared with the volume as it was made, so a step
        // that asks for the present size must report no change.
        u32 changed = c.size != c.volume.size || c.clusterBytes != 512 * c.volume.sectorsPerCluster ||
                      c.type != (c.volume.kind == FS_FAT32 ? 3 : 2);
        EXPECT_EQ(l.HaveParmsChanged(), changed);
    }
}

TEST_F(FatLimits, RangesComeFromTheVolumesOwnTypeAndItsRoom) {
    struct Case {
        const char* name;
        Volume volume;
        bool allow64K;
        u32 minimum, maximum, validSizes, recommended;
    };
    Volume small = kFat16;
    // The room ends between two cylinder ends, and the maximum is expected to be exactly that, not
    // rounded down to G(300).
    small.room = G(300) + 200;
    // Bit i of validSizes stands for clusters of 2^i sectors: 0x7F is 512 bytes to 32 KB, 0xFF
    // adds 64 KB, and 0x78 is 4 KB to 32 KB. The FAT32 row leaves bit 7 clear although its
    // maximum, G(128000), comes from the 64 KB entry.
    const std::vector<Case> cases = {
        {"FAT16 without 64 KB clusters", kFat16, false, G(2), G(2048), 0x7F, 2 * K},
        {"FAT16 with them", kFat16, true, G(2), G(4096), 0xFF, 2 * K},
        {"cut to the room up to the next partition", small, true, G(2), G(300) + 200, 0xFF, 2 * K},
        {"FAT32 never offers 64 KB clusters", kFat32, true, G(520), G(128000), 0x78, 4 * K},
        {"8 KB clusters where 2 KB is possible", kFat16At8K, false, G(2), G(2048), 0x7F, 2 * K},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prefs.SetAllow64KClusters(c.allow64K ? 1 : 0);
        FAT_LIMITS l;
        make(l, c.volume);
        EXPECT_EQ(l.GetMinSize(), c.minimum);
        EXPECT_EQ(l.GetMaxSize(), c.maximum);
        EXPECT_EQ(l.GetValidClustSizes(), c.validSizes);
        EXPECT_EQ(l.GetRecClustSize(), c.recommended);
        EXPECT_EQ(l.HaveParmsChanged(), 0u);
        // Both source tables have 64 KB entries, so without the preference the limits must hold
        // zeros in their place.
        bool has64K = l.fat16Minimum[7] || l.fat16Maximum[7] || l.fat32Minimum[7] || l.fat32Maximum[7];
        EXPECT_EQ(has64K, c.allow64K);
    }
    // A FAT12/16-only partition type has no FAT32 tables.
    Tables only16 = kFat16Tables;
    for (u32 i = 0; i < 8; ++i) only16.fat32Min[i] = only16.fat32Max[i] = 0;
    FAT_LIMITS l;
    make(l, {FS_FAT, &only16, 4, G(100)});
    EXPECT_EQ(l.IsFat16Available(), 1u);
    EXPECT_EQ(l.IsFat32Available(), 0u);
    l.SetFatType(3);
    EXPECT_EQ(l.GetFatType(), 2) << "no FAT32 cluster size: the type stays";
}

TEST_F(FatLimits, RootCapacityMovesInSectorsBetweenItsBounds) {
    struct Case {
        const char* name;
        u32 sectorsPerCluster;
        u32 usedRoot;
        bool resized;  // the size changed first
        u32 request;
        u32 minimum, maximum, capacity;
    };
    // A directory entry takes 32 bytes, so a sector holds 16, a 4 KB cluster 128 and a 32 KB
    // cluster 1024. Rounding up to sectors turns 600 into 38 * 16 = 608, 700 in use into a minimum
    // of 704, and 900 into 912. A request above the maximum gives 512, not the maximum. With 1100
    // in use the minimum 1104 passes 1024 and becomes the maximum too.
    const std::vector<Case> cases = {
        {"32 KB clusters, unchanged: whole clusters of 1024 entries", 64, 10, false, 600, 512, 1024, 512},
        {"4 KB clusters, unchanged: 128 at a time is fine-grained enough", 8, 10, false, 800, 512, 1024, 800},
        {"resized: rounded up to a whole sector", 64, 10, true, 600, 512, 1024, 608},
        {"above the maximum", 8, 10, true, 2000, 512, 1024, 512},
        {"700 in use", 8, 700, true, 900, 704, 1024, 912},
        {"1100 in use", 8, 1100, true, 1104, 1104, 1104, 1104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FAT_LIMITS l;
        Volume v = kFat16;
        v.sectorsPerCluster = c.sectorsPerCluster;
        v.usedRoot = c.usedRoot;
        v.rootEntries = 512;
        make(l, v);
        if (c.resized) {
            l.SetClustSize(l.GetClustSize());
            // One cylinder more than the volume's G(100) is enough to count as resized, which
            // frees the root directory from moving in whole clusters.
            l.SetSize(G(101));
        }
        EXPECT_EQ(l.GetMinRootEntries(), c.minimum);
        EXPECT_EQ(l.GetMaxRootEntries(), c.maximum);
        l.SetRootCapacity(c.request);
        EXPECT_EQ(l.GetRootCapacity(), c.capacity);
        // The raw request is kept beside the capacity made from it, such as 2000 beside 512.
        EXPECT_EQ(l.requestedRootEntries, c.request);
    }
}

TEST_F(FatLimits, ClusterInfoGivesSectorsAndTheRangeOfTheType) {
    FAT_LIMITS fat16;
    make(fat16, kFat16);
    // Nonzero start values show that the call writes each output. For FAT16 the range replaces the
    // caller's 7 and 7, unlike the FAT32 merge below.
    u32 occupied = 1, waste = 1, lo = 7, hi = 7;
    fat16.GetClustInfo(4 * K, &occupied, &waste, &lo, &hi);
    EXPECT_EQ(waste, 20u);
    EXPECT_EQ(occupied, (10240u + 1048576u) / 512);
    EXPECT_EQ(lo, G(9));
    EXPECT_EQ(hi, G(256));
    fat16.GetClustInfo(3000, &occupied, &waste, &lo, &hi);
    EXPECT_EQ(occupied + waste + lo + hi, 0u) << "no such cluster size";

    // FAT32 merges its range into the caller's.
    FAT_LIMITS fat32;
    make(fat32, kFat32);
    struct Merge {
        u32 lo, hi, wantLo, wantHi;
    };
    // Zeros count as no range yet and take the FAT32 one. Otherwise the lower minimum and the
    // higher maximum win: G(1) to G(99999) stays, while G(600) to G(700) widens to G(520) to
    // G(8000).
    for (const Merge& m : std::vector<Merge>{{0, 0, G(520), G(8000)},
                                             {G(1), G(99999), G(1), G(99999)},
                                             {G(600), G(700), G(520), G(8000)}}) {
        lo = m.lo, hi = m.hi;
        fat32.GetClustInfo(4 * K, &occupied, &waste, &lo, &hi);
        EXPECT_EQ(lo, m.wantLo);
        EXPECT_EQ(hi, m.wantHi);
    }
}

TEST_F(FatLimits, BatchReplaySetsTheChoiceDirectly) {
    FAT_LIMITS l;
    // Init is not called here. This call sets start and size but not the initial size, so the
    // replayed size counts as changed; the next one sets cluster bytes, type and root capacity.
    l.InitLimitsForBatch(G(3), G(700));
    l.InitFATLimitsForBatch(16 * K, 3, 0);
    EXPECT_EQ(l.start, G(3));
    EXPECT_EQ(l.GetSize(), G(700));
    EXPECT_EQ(l.GetClustSize(), 16 * K);
    EXPECT_EQ(l.GetFatType(), 3);
    EXPECT_EQ(l.GetRootCapacity(), 0u);
    EXPECT_EQ(l.HaveParmsChanged(), 1u);
    // Without a volume behind it no query divides by its sector size.
    u32 occupied = 1, waste = 1, lo = 0, hi = 0;
    l.GetClustInfo(16 * K, &occupied, &waste, &lo, &hi);
    EXPECT_EQ(occupied + waste, 0u);
    EXPECT_EQ(l.GetMinRootEntries(), 512u);
}

// Whatever a dialog asks in whatever order, the size stays inside the
// limits, also when the room ends between two cylinder ends.
TEST_F(FatLimits, NoSequenceOfSettersLeavesTheRange) {
    const u32 requests[] = {0, G(3) + 17, G(99) + 600, G(150), G(2050), G(5000), 0xFFFFFFFFu};
    const u32 clusterSizes[] = {512, 2 * K, 8 * K, 32 * K, 64 * K, 3000};
    // 600 and 700 are more than half a cylinder, so rounding to the nearest end would pass the
    // room, and the size has to be rounded down instead. The last room cuts neither volume's
    // maximum.
    for (u32 room : {G(1500) + 600, G(3000) + 700, G(200000)}) {
        for (const Volume* base : {&kFat16, &kFat32}) {
            Volume v = *base;
            v.room = room;
            FAT_LIMITS l;
            make(l, v);
            // The fixed seed, set again for each room and volume, repeats the same steps in each
            // run, so a reported step number can be reproduced.
            u32 x = 12345;
            for (int step = 0; step < 300; ++step) {
                x = x * 1103515245u + 12345u;
                // The low bits of such a generator repeat after short periods, so the setter and
                // its argument are taken from higher ones.
                u32 pick = (x >> 16) % 4, arg = (x >> 20) % 7;
                if (pick == 0) l.SetSize(requests[arg]);
                if (pick == 1) l.SetClustSize(clusterSizes[arg % 6]);
                if (pick == 2) l.SetFatType(arg % 2 ? 3 : 2);
                if (pick == 3) l.SetRootCapacity(512 + arg * 100);
                // Both limits are asked for again after each step, since a setter may have changed
                // the type and with it the range.
                ASSERT_GE(l.GetSize(), l.GetMinSize()) << "step " << step;
                ASSERT_LE(l.GetSize(), l.GetMaxSize()) << "step " << step;
            }
        }
    }
}

}  // namespace
