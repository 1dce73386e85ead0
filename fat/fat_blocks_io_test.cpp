// The FAT read from volumes made by mkfs.fat and filled by mtools, in both
// block forms, and written back whole or by changed blocks.
#include "core/kxle.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat_test_disk.h"

namespace fattest {
namespace {

// `spc` is text because it is handed straight to mkfs.fat as the argument of -s. `runLists`
// selects the block form, which Load brings about by squeezing memory.
struct Volume {
    const char* name;
    int bits;
    std::uint32_t sectors;
    const char* spc;
    bool runLists;
};

// GoogleTest finds this by argument lookup and prints the volume's name instead of its raw bytes
// when a case fails.
void PrintTo(const Volume& p, std::ostream* os) { *os << p.name; }

// Partitions of whole cylinders (255 x 63) less the first track.
constexpr std::uint32_t Cylinders(std::uint32_t n) { return n * 16065 - 63; }

// The sizes keep each volume inside its FAT type: 32067 sectors at 8 a cluster give about 4000
// clusters, under the FAT12 limit of 4085, and 112392 at 2 give about 56000, under the FAT16 limit
// of 65525. The FAT32 volumes have FATs long enough for UpdateFat to write by changed blocks.
const Volume VOLUMES[] = {
    {"fat12", 12, Cylinders(2), "8", false}, {"fat12_runs", 12, Cylinders(2), "8", true},
    {"fat16", 16, Cylinders(7), "2", false}, {"fat16_runs", 16, Cylinders(7), "2", true},
    {"fat32", 32, Cylinders(38), "1", false}, {"fat32_runs", 32, Cylinders(38), "1", true},
};

class FatOnDisk : public FatTestDisk, public ::testing::WithParamInterface<Volume> {
protected:
    FAT_VARS vars;
    partition_info_tag* pi = nullptr;
    u32 h = 0;
    // File i is F<i>.BIN. The empty one, F3, has no chain, and F5 with 250000 bytes is the
    // longest, which the cutting test relies on.
    const std::vector<std::size_t> sizes{3000, 70000, 1, 0, 9000, 250000, 4096, 33000};

    void Make() {
        const Volume& v = GetParam();
        MakeDisk(v.sectors, v.bits == 32 ? 0x0B : 0x06);
        ASSERT_EQ(MkfsFat({"-F", std::to_string(v.bits), "-s", v.spc}).status, 0);
        Fill(sizes);
        // An ASSERT inside a helper leaves only that helper, so each caller has to check for a
        // fatal failure itself before going on.
        ASSERT_NO_FATAL_FAILURE(Load());
    }
    void Load() {
        // Memory has to be short before vars.Init runs, since useRunLists is already expected to
        // be settled right after it.
        if (GetParam().runLists) SqueezeMemory();
        if (!pi) {
            pi = Open();
            ASSERT_NE(pi, nullptr);
            h = Handle(pi);
        }
        Bytes boot = Sector(0);
        ASSERT_EQ(vars.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
        ASSERT_EQ(vars.fat->useRunLists != 0, GetParam().runLists);
        ASSERT_EQ(vars.fat->ReadFat(h, vars.reservedSects), KX_OK);
    }
    // Reads the image file directly rather than through the handle, so the tests see what really
    // reached the disk. Copies follow each other at intervals of sectsPerFat, and the sum is made
    // in 64 bits before it is turned into bytes.
    Bytes FatBytes(u32 copy) {
        return testsupport::read_bytes(img, (u64{partStart} + vars.reservedSects + u64{copy} * vars.sectsPerFat) * 512,
                                       std::size_t{vars.sectsPerFat} * 512);
    }
};

TEST_P(FatOnDisk, ChainsAndCountsAreThoseOfTheTools) {
    ASSERT_NO_FATAL_FAILURE(Make());
    FAT_BLOCKS* f = vars.fat;
    u32 heads = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<std::uint32_t> want = Chain("::/F" + std::to_string(i) + ".BIN");
        // The empty file owns no cluster, so it adds no chain head.
        if (want.empty()) continue;
        ++heads;
        std::vector<std::uint32_t> got{want[0]};
        // The size limit ends a looping or overlong chain one entry past the expected length, so
        // that the comparison fails instead of the test hanging.
        for (u32 c = f->GetNextCluster(want[0]); !FatIsEndOfChain(c) && got.size() <= want.size();
             c = f->GetNextCluster(c))
            got.push_back(c);
        EXPECT_EQ(got, want) << "file " << i;
        EXPECT_TRUE(f->startMap->IsSet(want[0]));
        // Walks the links backwards as well: each cluster after the first must name the one before
        // it.
        for (std::size_t k = 1; k < want.size(); ++k) EXPECT_EQ(f->GetPrevCluster(want[k]), want[k - 1]);
    }
    if (GetParam().bits == 32) ++heads;  // the root directory's chain
    // Seven files have data, so seven heads are expected, and eight on FAT32, whose root directory
    // is a chain too and not a fixed area.
    EXPECT_EQ(f->CountClustChains(), heads);

    testsupport::RunResult check = Fsck();
    ASSERT_EQ(check.status, 0) << check.out;
    // The used count is the number just before the last slash: from a summary ending in "600/4000
    // clusters" this takes 600.
    std::size_t slash = check.out.rfind('/');
    std::size_t from = check.out.rfind(' ', slash) + 1;
    EXPECT_EQ(vars.CountUsedClusts(), std::stoul(check.out.substr(from, slash - from))) << check.out;
    EXPECT_EQ(vars.CountFreeClusts() + vars.CountUsedClusts(), vars.clusters);
    EXPECT_EQ(f->GetNextBadCluster(2), 0xFFFFFFFFu);
}

TEST_P(FatOnDisk, WrittenBackByteForByte) {
    ASSERT_NO_FATAL_FAILURE(Make());
    const Bytes before = FatBytes(0);
    // Write the copy over the second one, padded to its full size.
    ASSERT_EQ(vars.fat->WriteFat(h, vars.fatType, vars.reservedSects + vars.sectsPerFat, vars.sectsPerFat), KX_OK);
    EXPECT_EQ(FatBytes(1), before);
    EXPECT_EQ(Fsck().status, 0);
}

TEST_P(FatOnDisk, ChangesReachTheDisk) {
    ASSERT_NO_FATAL_FAILURE(Make());
    FAT_BLOCKS* f = vars.fat;
    // Cut the longest file after its first cluster and give the rest back.
    std::vector<std::uint32_t> chain = Chain("::/F5.BIN");
    ASSERT_GT(chain.size(), 2u);
    // Picked before the chain is cut, so the bad mark goes on a cluster that no file used.
    const u32 badOne = vars.FirstFreeClust();
    f->SetNextCluster(badOne, FAT_BAD, 0);
    f->SetNextCluster(chain[0], FAT_EOC, 0);
    for (std::size_t k = 1; k < chain.size(); ++k) f->SetNextCluster(chain[k], 0, 0);
    // The changed flags may be cleared only with the last copy. Cleared earlier, they would leave
    // UpdateFat with no changed blocks to write to the FAT32 copies that follow.
    for (u32 copy = 0; copy < vars.numFats; ++copy)
        ASSERT_EQ(f->UpdateFat(h, vars.reservedSects + copy * vars.sectsPerFat, copy + 1 == vars.numFats), KX_OK);
    EXPECT_EQ(Chain("::/F5.BIN"), std::vector<std::uint32_t>{chain[0]});
    testsupport::RunResult check = Fsck(true);
    // Only the file's size now disagrees with its one cluster.
    EXPECT_NE(check.out.find("F5.BIN"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("Cluster"), std::string::npos) << "no other finding\n" << check.out;

    // A second FAT_VARS reads the last copy from disk, so the values checked below come from what
    // was written and not from the first object's memory.
    FAT_VARS again;
    Bytes boot = Sector(0);
    ASSERT_EQ(again.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
    ASSERT_EQ(again.fat->ReadFat(h, vars.reservedSects + vars.sectsPerFat * (vars.numFats - 1)), KX_OK);
    EXPECT_EQ(again.GetNextClust(badOne), FAT_BAD);
    EXPECT_EQ(again.GetNextClust(chain[1]), 0u);
    EXPECT_EQ(again.CountUsedClusts(), vars.CountUsedClusts());
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatOnDisk, ::testing::ValuesIn(VOLUMES),
                         [](const auto& p) { return std::string(p.param.name); });

class FatIo : public FatTestDisk {};

// A large FAT32 FAT is updated only where blocks changed: any other write
// into the FAT would fail on the fault map.
TEST_F(FatIo, LargeFat32UpdatesOnlyChangedBlocks) {
    MakeDisk(Cylinders(38), 0x0B);
    ASSERT_EQ(MkfsFat({"-F", "32", "-s", "1"}).status, 0);
    // The FAT's place must be known before the disk is opened, because the fault map is given to
    // Open and is built from it.
    Bytes boot = Sector(0);
    FAT_VARS probe;
    ASSERT_EQ(probe.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
    ASSERT_GE(probe.sectsPerFat, 300u);
    const u64 fat = partStart + probe.reservedSects;
    std::ostringstream faults;
    // Writes fail everywhere in this FAT copy but in sectors 56 to 63, which are block 7 at 8
    // sectors a block.
    faults << "disk1.write." << fat << "-" << fat + 55 << " = 29\n"
           << "disk1.write." << fat + 64 << "-" << fat + probe.sectsPerFat - 1 << " = 29\n";
    partition_info_tag* pi = Open(faults.str());
    ASSERT_NE(pi, nullptr);
    u32 h = Handle(pi);
    FAT_VARS v;
    ASSERT_EQ(v.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
    ASSERT_EQ(v.fat->ReadFat(h, v.reservedSects), KX_OK);
    const u32 c = 7 * 1024 + 100;  // in block 7
    v.SetNextClust(c, FAT_EOC);
    // The last argument clears the changed flag, which is what lets the next call find nothing to
    // write.
    ASSERT_EQ(v.fat->UpdateFat(h, v.reservedSects, 1), KX_OK);
    // Entry 100 of block 7 is 400 bytes into FAT sector 56. On disk the end mark has its top four
    // bits clear.
    EXPECT_EQ(kxGetLe32(testsupport::read_bytes(img, (fat + 56) * 512 + 400, 4).data()), 0x0FFFFFFFu);
    // Nothing changed since: nothing is written.
    ASSERT_EQ(v.fat->UpdateFat(h, v.reservedSects, 1), KX_OK);
    // A change in another block meets the fault map.
    v.SetNextClust(20 * 1024, FAT_EOC);
    EXPECT_NE(v.fat->UpdateFat(h, v.reservedSects, 1), KX_OK);
}

// Unchanged blocks between two changed ones share their request and go out
// with what the FAT in memory holds, whatever the disk had there.
TEST_F(FatIo, UnchangedBlocksBetweenChangesAreWrittenFromTheFat) {
    MakeDisk(Cylinders(38), 0x0B);
    ASSERT_EQ(MkfsFat({"-F", "32", "-s", "1"}).status, 0);
    Bytes boot = Sector(0);
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    u32 h = Handle(pi);
    FAT_VARS v;
    ASSERT_EQ(v.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
    ASSERT_GE(v.sectsPerFat, 300u);
    ASSERT_EQ(v.fat->ReadFat(h, v.reservedSects), KX_OK);
    // Gives blocks 3 to 7 an entry each and brings the disk in line with memory, so that
    // afterwards only the deliberate damage differs.
    for (u32 bn = 3; bn <= 7; ++bn) v.SetNextClust(bn * 1024 + 10, FAT_EOC);
    ASSERT_EQ(v.fat->UpdateFat(h, v.reservedSects, 1), KX_OK);
    const u64 fat = (u64{partStart} + v.reservedSects) * 512;
    testsupport::write_bytes(img, fat + 4 * 4096, Bytes(2 * 4096, 0xA5));  // blocks 4 and 5
    testsupport::write_bytes(img, fat + 7 * 4096, Bytes(4096, 0xA5));      // block 7, past the last change
    // Changing blocks 3 and 6 makes one request of four blocks. The damage in 4 and 5 must be
    // overwritten from memory, while block 7 lies behind the last change and must keep its 0xA5
    // bytes.
    v.SetNextClust(3 * 1024 + 11, FAT_EOC);
    v.SetNextClust(6 * 1024 + 11, FAT_EOC);
    ASSERT_EQ(v.fat->UpdateFat(h, v.reservedSects, 1), KX_OK);
    for (u32 bn = 3; bn <= 6; ++bn) {
        SCOPED_TRACE("block " + std::to_string(bn));
        const Bytes disk = testsupport::read_bytes(img, fat + bn * 4096, 4096);
        for (u32 i = 0; i < 1024; ++i) {
            // GetNextCluster returns marks with the top four bits set, but the disk holds 28-bit
            // values, so the mask makes the two comparable.
            const u32 want = v.fat->GetNextCluster(bn * 1024 + i) & 0x0FFFFFFF;
            ASSERT_EQ(kxGetLe32(disk.data() + 4 * i), want) << "entry " << i;
        }
    }
    EXPECT_EQ(testsupport::read_bytes(img, fat + 7 * 4096, 4096), Bytes(4096, 0xA5)) << "block 7 is not written";
}

TEST_F(FatIo, SixteenBitBadMarkRoundTrip) {
    MakeDisk(Cylinders(7), 0x06);
    ASSERT_EQ(MkfsFat({"-F", "16", "-s", "2"}).status, 0);
    Bytes boot = Sector(0);
    FAT_VARS v;
    ASSERT_EQ(v.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
    // Entry 300 lies 600 bytes into the FAT at two bytes each, and the bytes are the low half
    // first: 0xFFF7. Only the first copy is changed, the one read below.
    Patch(v.reservedSects, 2 * 300, {0xF7, 0xFF});
    partition_info_tag* pi = Open();
    u32 h = Handle(pi);
    ASSERT_EQ(v.fat->ReadFat(h, v.reservedSects), KX_OK);
    EXPECT_EQ(v.GetNextClust(300), FAT_BAD);
    EXPECT_EQ(v.CountBadClusts(), 1u);
    // A bad cluster counts as used but must not appear as the start of a chain.
    EXPECT_FALSE(v.fat->startMap->IsSet(300));
    v.SetNextClust(301, FAT_BAD);
    EXPECT_EQ(v.GetNextClust(301), FAT_BAD);
    ASSERT_EQ(v.fat->WriteFat(h, FAT_TYPE_16, v.reservedSects, v.sectsPerFat), KX_OK);
    // Entries 300 and 301 are numbers 44 and 45 of this sector, as 300 - 256 = 44.
    Bytes fat = Sector(v.reservedSects + 1);  // entries 256 .. 511
    EXPECT_EQ(kxGetLe16(fat.data() + 2 * 44), 0xFFF7);
    EXPECT_EQ(kxGetLe16(fat.data() + 2 * 45), 0xFFF7);
}

TEST_F(FatIo, FailuresAreReturnedAndWriteNeverOverruns) {
    MakeDisk(Cylinders(7), 0x06);
    ASSERT_EQ(MkfsFat({"-F", "16", "-s", "2"}).status, 0);
    Bytes boot = Sector(0);
    FAT_VARS v;
    ASSERT_EQ(v.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
    std::ostringstream faults;
    faults << "disk1.read." << partStart + v.reservedSects + 3 << " = 23\n";
    partition_info_tag* pi = Open(faults.str());
    u32 h = Handle(pi);
    u8 sector[512];
    // Reading the faulty sector directly gives the error code that ReadFat must hand back
    // unchanged.
    const KXRESULT readError = kxLogRead(h, v.reservedSects + 3, sector, 1);
    ASSERT_NE(readError, KX_OK);
    EXPECT_EQ(v.fat->ReadFat(h, v.reservedSects), readError);
    EXPECT_EQ(v.fat->loaded, 0u);
    // The same object is read again after the failure, so this also covers replacing a partly
    // filled set of blocks.
    EXPECT_EQ(v.fat->ReadFat(h, v.reservedSects + v.sectsPerFat), KX_OK) << "the second copy reads";

    // Fewer sectors than the FAT needs: refused before anything is written.
    const Bytes before = Sector(v.reservedSects);
    // This changes the FAT's first sector in memory only. Had the refused call written anything
    // there, the comparison below would show it.
    v.SetNextClust(2, 0x1234);
    EXPECT_EQ(v.fat->WriteFat(h, FAT_TYPE_16, v.reservedSects, v.fat->FatSectors(FAT_TYPE_16) - 1),
              KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Sector(v.reservedSects), before);

    // No memory at all: 3, whatever the read buffer tried.
    kxMemFailAfter(0);
    EXPECT_EQ(v.fat->ReadFat(h, v.reservedSects + v.sectsPerFat), KX_ERR_NO_MEMORY);
    // Lifts the limit again so that later allocations are not refused.
    kxMemFailAfter(0xFFFFFFFFu);
}

}  // namespace
}  // namespace fattest
