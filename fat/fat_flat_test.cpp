// The flat FAT12/FAT16 record of the check disk.
#include <memory>

#include "core/kxmem.h"
#include "fat/fat_boot.h"
#include "fat/fat_flat.h"
#include "fat/fat_types.h"
#include "fat_test_disk.h"

namespace fattest {
namespace {

// Checks the flat record in three ways: against what the disk tools report for freshly made
// volumes, against boot sectors damaged one case at a time, and by converting packed entries held
// in memory. The first two share a fixture that owns the record, and they read it from a test disk
// whose size comes from Cylinders.
constexpr std::uint32_t Cylinders(std::uint32_t n) { return n * 16065 - 63; }

// Keeping the record in the fixture lets TearDown free its FAT even when a failed ASSERT leaves
// the test early.
class FlatRecord : public FatTestDisk {
protected:
    sFATVARS v{};
    void TearDown() override {
        if (v.fat16) kxFreeMemory(&v.fat16);
        FatTestDisk::TearDown();
    }
};

// The parameter is the FAT width in bits.
class FlatRecordOf : public FlatRecord, public ::testing::WithParamInterface<int> {};

TEST_P(FlatRecordOf, MatchesTheTools) {
    const int bits = GetParam();
    {
        // The sizes suit the FAT type: 32067 sectors in clusters of 8 give about 4000 clusters,
        // within FAT12, and 112392 sectors in clusters of 2 give about 56000, within FAT16.
        MakeDisk(Cylinders(bits == 12 ? 2 : 7), 0x06);
        ASSERT_EQ(MkfsFat({"-F", std::to_string(bits), "-s", bits == 12 ? "8" : "2"}).status, 0);
        Fill({5000, 40000, 1, 20000, 70000});
        partition_info_tag* pi = Open();
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(InitFatVarsAndFat(pi, &v), KX_OK);
        FsckView fsck = ParseFsck(Fsck(true).out);
        EXPECT_EQ(v.fatBits, fsck.bits);
        EXPECT_EQ(v.lastClust, fsck.clusters + 1);
        EXPECT_EQ(v.firstDataSect, fsck.dataSector);
        const u32 spc = bits == 12 ? 8 : 2;
        EXPECT_EQ(v.clustMask, spc - 1);
        EXPECT_EQ(1u << v.clustShift, spc);
        EXPECT_EQ(v.bytesPerClust, spc * 512);
        ASSERT_NE(v.fat16, nullptr);
        for (int i = 0; i < 5; ++i) {
            std::vector<std::uint32_t> want = Chain("::/F" + std::to_string(i) + ".BIN");
            // Without a first cluster there is no walk to compare.
            if (want.empty()) continue;
            std::vector<std::uint32_t> got{want[0]};
            // One end test serves both widths because FAT12 marks were widened on loading. The
            // size limit lets the walk run one cluster past the expected chain, so a loop ends in
            // a mismatch and not in an endless test.
            for (u32 c = v.fat16[want[0]]; c < 0xFFF8 && got.size() <= want.size(); c = v.fat16[c]) got.push_back(c);
            EXPECT_EQ(got, want) << "file " << i;
        }
        EXPECT_GE(v.fat16[1], 0xFFF8) << "end marks keep their 16-bit meaning";
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, FlatRecordOf, ::testing::Values(12, 16));

TEST_F(FlatRecord, BadGeometryIsRefused) {
    MakeDisk(Cylinders(4), 0x06);  // 64197 sectors: below 65536, the 16-bit total in use
    ASSERT_EQ(MkfsFat({"-F", "16", "-s", "2"}).status, 0);
    // Each case starts from this intact copy, so damage from one does not carry into the next.
    const Bytes good = Sector(0);
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    // The undamaged sector must be accepted first, or the refusals below would prove nothing.
    ASSERT_EQ(kxInitFatParms(pi, &v), KX_OK);
    struct Case {
        const char* what;
        void (*apply)(BootSect_tag&);
        KXRESULT result;
    };
    // Each expected code depends on the order of checks in Derive. Sectors of 1024 bytes with 2
    // per cluster make 2048 bytes, pass the cluster limit and fail on sector size. A FAT of one
    // sector holds only 256 entries, and a reserved area of 65535 sectors starts the data beyond
    // the 64197 available.
    const Case cases[] = {
        {"16-bit total past the partition", [](BootSect_tag& b) { b.Put16(BS_TOTAL_SECTS16, 0xFFFF); },
         FAT_ERR_FS_TOO_BIG},
        // With the 16-bit field 0 the 32-bit total counts, and is checked too.
        {"32-bit total past the partition",
         [](BootSect_tag& b) { b.Put16(BS_TOTAL_SECTS16, 0), b.Put32(BS_TOTAL_SECTS32, 0x100000); },
         FAT_ERR_FS_TOO_BIG},
        {"64 KB clusters", [](BootSect_tag& b) { b.b[BS_SECTS_PER_CLUST] = 128; }, FAT_ERR_CLUSTER_TOO_BIG},
        {"three sectors per cluster", [](BootSect_tag& b) { b.b[BS_SECTS_PER_CLUST] = 3; }, FAT_ERR_GEOMETRY},
        {"zero sectors per cluster", [](BootSect_tag& b) { b.b[BS_SECTS_PER_CLUST] = 0; }, FAT_ERR_GEOMETRY},
        {"1024-byte sectors", [](BootSect_tag& b) { b.Put16(BS_BYTES_PER_SECT, 1024); }, FAT_ERR_GEOMETRY},
        {"no FAT", [](BootSect_tag& b) { b.b[BS_NUM_FATS] = 0; }, FAT_ERR_GEOMETRY},
        {"FAT too small", [](BootSect_tag& b) { b.Put16(BS_SECTS_PER_FAT16, 1); }, FAT_ERR_GEOMETRY},
        {"FAT32 form", [](BootSect_tag& b) { b.Put16(BS_SECTS_PER_FAT16, 0); }, FAT_ERR_GEOMETRY},
        {"reserved area past the end", [](BootSect_tag& b) { b.Put16(BS_RESERVED_SECTS, 0xFFFF); }, FAT_ERR_GEOMETRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootSect_tag b{};
        std::copy(good.begin(), good.end(), b.b);
        c.apply(b);
        // The sector has to go to the disk, since both functions read it from there again.
        Patch(0, 0, Bytes(b.b, b.b + 512));
        EXPECT_EQ(kxInitFatParms(pi, &v), c.result);
        // The loader must pass on the same error and stop before allocating a FAT.
        EXPECT_EQ(InitFatVarsAndFat(pi, &v), c.result);
        EXPECT_EQ(v.fat16, nullptr);
        // If the expectation above fails, the table is freed here, because the next case clears
        // the record and would lose the pointer.
        if (v.fat16) kxFreeMemory(&v.fat16);
    }
}

TEST(Convert12to16, ThreeEntriesFromFiveBytes) {
    // Entries 0xFF8, 0xFFF, 0xFF7 packed into exactly five bytes (the sixth
    // that a pairwise reader would touch is not there).
    std::unique_ptr<u8[]> src(new u8[5]{0xF8, 0xFF, 0xFF, 0xF7, 0x0F});
    u16 dst[3] = {};
    // The last argument is the highest entry number, inclusive, so 2 converts three entries. The
    // middle byte pair 0xFF, 0xFF gives 0xF from its high half and 0xFF0 from the next byte,
    // together 0xFFF.
    kxConvert12to16Bit(dst, src.get(), 2);
    EXPECT_EQ(dst[0], 0xFFF8);
    EXPECT_EQ(dst[1], 0xFFFF);
    EXPECT_EQ(dst[2], 0xFFF7);
    // The byte 0x40 is shared: its low half 0 tops entry 0, giving 3, and its high half 4 is the
    // bottom of entry 1, giving 4. Plain links are not widened.
    const u8 links[] = {0x03, 0x40, 0x00, 0x05, 0x00};  // 3, 4, 5
    kxConvert12to16Bit(dst, links, 2);
    EXPECT_EQ(dst[0], 3);
    EXPECT_EQ(dst[1], 4);
    EXPECT_EQ(dst[2], 5);
}

}  // namespace
}  // namespace fattest
