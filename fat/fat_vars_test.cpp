// FAT_VARS from boot sectors: volumes made by mkfs.fat read as minfo and
// fsck.fat see them, and damaged boot sectors refused without harm.
#include <random>

#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat_test_disk.h"

namespace fattest {
namespace {

struct MkfsRow {
    const char* name;
    std::uint32_t sectors;
    int bits;
    std::vector<std::string> options;
};

// googletest finds this through the argument's namespace, so it must stay beside MkfsRow; without
// it a failure would print the row's raw bytes.
void PrintTo(const MkfsRow& p, std::ostream* os) { *os << p.name; }

// Each FAT type runs through the cluster sizes from 1 to 128 sectors. Some rows also change the
// number of FATs, the root size or the reserved area, since each of these moves the first data
// sector.
const MkfsRow ROWS[] = {
    {"fat12_1spc_1fat_root112", 4001, 12, {"-s", "1", "-f", "1", "-r", "112"}},
    {"fat12_2spc", 8001, 12, {"-s", "2"}},
    {"fat12_4spc", 16001, 12, {"-s", "4"}},
    {"fat12_8spc", 20001, 12, {"-s", "8"}},
    {"fat12_16spc_root224", 60000, 12, {"-s", "16", "-r", "224"}},
    {"fat12_32spc", 100000, 12, {"-s", "32"}},
    {"fat12_64spc", 200000, 12, {"-s", "64"}},
    {"fat12_128spc", 400000, 12, {"-s", "128"}},
    {"fat16_1spc", 40001, 16, {"-s", "1"}},
    {"fat16_2spc_root1024", 100001, 16, {"-s", "2", "-r", "1024"}},
    {"fat16_4spc_1fat", 200000, 16, {"-s", "4", "-f", "1"}},
    {"fat16_8spc", 400000, 16, {"-s", "8"}},
    {"fat16_16spc_4reserved", 1000000, 16, {"-s", "16", "-R", "4"}},
    {"fat16_32spc_root64", 2000000, 16, {"-s", "32", "-r", "64"}},
    {"fat16_64spc", 4000000, 16, {"-s", "64"}},
    {"fat16_128spc", 8000000, 16, {"-s", "128"}},
    {"fat32_1spc", 140001, 32, {"-s", "1"}},
    {"fat32_1spc_few_clusters", 70000, 32, {"-s", "1", "-a"}},
    {"fat32_2spc", 300000, 32, {"-s", "2"}},
    {"fat32_4spc", 600000, 32, {"-s", "4"}},
    {"fat32_8spc_1fat", 600000, 32, {"-s", "8", "-f", "1"}},
    {"fat32_16spc_64reserved_backup12", 2000000, 32, {"-s", "16", "-R", "64", "-b", "12"}},
    {"fat32_32spc", 3000000, 32, {"-s", "32"}},
    {"fat32_64spc", 5000000, 32, {"-s", "64"}},
    {"fat32_128spc", 9000000, 32, {"-s", "128"}},
};

class MkfsVolumes : public FatTestDisk, public ::testing::WithParamInterface<MkfsRow> {};

// The stored fields are compared with minfo, and what Init derives from them (cluster count, FAT
// type, first data sector) with fsck.fat, so those expected values do not come from the code under
// test.
TEST_P(MkfsVolumes, ReadAsTheToolsSeeThem) {
    const MkfsRow& row = GetParam();
    MakeDisk(row.sectors, row.bits == 32 ? 0x0B : 0x06);
    std::vector<std::string> options{"-F", std::to_string(row.bits)};
    options.insert(options.end(), row.options.begin(), row.options.end());
    testsupport::RunResult made = MkfsFat(options);
    ASSERT_EQ(made.status, 0) << made.out;

    Bytes boot = Sector(0);
    FAT_VARS v;
    ASSERT_EQ(v.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);

    testsupport::RunResult info = Mtools({"minfo", "::"});
    ASSERT_EQ(info.status, 0) << info.out;
    auto f = Fields(info.out);
    EXPECT_EQ(v.bytesPerSect, Number(f, "sector size"));
    EXPECT_EQ(v.sectsPerClust, Number(f, "cluster size"));
    EXPECT_EQ(v.reservedSects, Number(f, "reserved (boot) sectors"));
    EXPECT_EQ(v.numFats, Number(f, "fats"));
    EXPECT_EQ(v.rootEntries, Number(f, "max available root directory slots"));
    // A small size of 0 means that the 32-bit field holds the total; Init makes the same choice
    // for FAT12 and FAT16.
    EXPECT_EQ(v.totalSects, Number(f, "small size") ? Number(f, "small size") : Number(f, "big size"));
    EXPECT_EQ(v.hiddenSects, Number(f, "hidden sectors"));
    EXPECT_EQ(v.serialNumber, std::stoul(f["serial number"], nullptr, 16));
    if (row.bits == 32) {
        EXPECT_EQ(v.sectsPerFat, Number(f, "Big fatlen"));
        EXPECT_EQ(v.rootClust, Number(f, "rootCluster"));
        EXPECT_EQ(v.fsInfoSect, Number(f, "infoSector location"));
        EXPECT_EQ(v.backupBootSect, Number(f, "backup boot sector"));
        EXPECT_TRUE(v.FsInfoUsable());
        EXPECT_TRUE(v.BackupBootUsable());
        EXPECT_EQ(v.fatMirrored, 1u);
    } else {
        EXPECT_EQ(v.sectsPerFat, Number(f, "sectors per fat"));
        EXPECT_FALSE(v.FsInfoUsable());
    }

    testsupport::RunResult check = Fsck(true);
    ASSERT_EQ(check.status, 0) << check.out;
    FsckView fsck = ParseFsck(check.out);
    EXPECT_EQ(v.clusters, fsck.clusters);
    // For FAT12 and FAT16 Init takes the type from the cluster count alone, so this also checks
    // that count against the limit between the two types.
    EXPECT_EQ(v.fatType == FAT_TYPE_12 ? 12 : v.fatType == FAT_TYPE_16 ? 16 : 32, fsck.bits);
    EXPECT_EQ(v.FirstDataSect(), fsck.dataSector);
    ASSERT_NE(v.fat, nullptr);
    // Entries 0 and 1 belong to no cluster. A volume of 100 clusters has 102 entries, and its last
    // cluster is 101.
    EXPECT_EQ(v.fat->entryCount, v.clusters + 2);
    EXPECT_EQ(v.GetLastClust(), v.clusters + 1);

    // Positions: a number that is no data cluster is no place on the disk,
    // the root least of all.
    EXPECT_EQ(v.ClustToSect(2), v.FirstDataSect());
    // Cluster 2 sits at the first data sector, so the last one, clusters + 1, lies clusters - 1
    // steps further on.
    EXPECT_EQ(v.ClustToSect(v.GetLastClust()), v.FirstDataSect() + (v.clusters - 1) * v.sectsPerClust);
    for (u32 bad : {0u, 1u, v.GetLastClust() + 1, 0xFFFFFFFFu}) EXPECT_EQ(v.ClustToSect(bad), FAT_NO_SECTOR) << bad;
    // A sector in the system area maps to 0, which is no data cluster. One whole cluster into the
    // data area gives 1 + 2 = 3.
    EXPECT_EQ(v.SectToClust(v.FirstDataSect() - 1), 0u);
    EXPECT_EQ(v.SectToClust(v.FirstDataSect() + v.sectsPerClust), 3u);
    // A FAT32 root is a cluster chain and can start anywhere in the data area; a FAT12/16 root
    // directly follows the last FAT copy.
    if (row.bits == 32)
        EXPECT_EQ(v.FirstRootSect(), v.ClustToSect(v.rootClust));
    else
        EXPECT_EQ(v.FirstRootSect(), v.reservedSects + v.numFats * v.sectsPerFat);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MkfsVolumes, ::testing::ValuesIn(ROWS),
                         [](const auto& p) { return std::string(p.param.name); });

// A FAT16 and a FAT32 boot sector made by mkfs.fat, to damage in memory.
class BootSectors : public FatTestDisk {
protected:
    // Returns a copy of sector 0. A test can damage it without writing to the disk, and it stays
    // usable when a second call makes another disk.
    BootSect_tag Made(std::uint32_t sectors, int bits, std::vector<std::string> options = {}) {
        MakeDisk(sectors, bits == 32 ? 0x0B : 0x06);
        options.insert(options.begin(), {"-F", std::to_string(bits)});
        EXPECT_EQ(MkfsFat(options).status, 0);
        BootSect_tag b{};
        Bytes s = Sector(0);
        std::copy(s.begin(), s.end(), b.b);
        return b;
    }
};

TEST_F(BootSectors, DamagedFieldsAreRefused) {
    const BootSect_tag fat16 = Made(400000, 16, {"-s", "8"});
    const BootSect_tag fat32 = Made(600000, 32, {"-s", "8"});
    // Each row damages one aspect of a good boot sector. The results are plain numbers: 102 is
    // expected where Init returns FAT_ERR_BOOT_SECTOR, 510 where it returns FAT_ERR_FS_VERSION,
    // and 0 where it accepts the sector.
    struct Damage {
        const char* what;
        bool onFat32;
        void (*apply)(BootSect_tag&);
        KXRESULT result;
    };
    // The huge FAT row needs Init's 64-bit sums: two FATs of 0xFFFFFFFF sectors would wrap to
    // 0xFFFFFFFE in 32 bits and, with 32 reserved sectors, put the data at sector 30. A reserved
    // area of 0xFFFF still leaves room in 600000 sectors, so it is accepted. Of the flag values,
    // 0x81 selects FAT 1 of two and passes, while 0x82 selects FAT 2, which does not exist.
    const Damage cases[] = {
        {"zero sectors per cluster", false, [](BootSect_tag& b) { b.b[BS_SECTS_PER_CLUST] = 0; }, 102},
        {"three sectors per cluster", false, [](BootSect_tag& b) { b.b[BS_SECTS_PER_CLUST] = 3; }, 102},
        {"zero sectors per cluster", true, [](BootSect_tag& b) { b.b[BS_SECTS_PER_CLUST] = 0; }, 102},
        {"zero bytes per sector", false, [](BootSect_tag& b) { b.Put16(BS_BYTES_PER_SECT, 0); }, 102},
        {"4096-byte sectors", false, [](BootSect_tag& b) { b.Put16(BS_BYTES_PER_SECT, 4096); }, 102},
        {"1024-byte sectors", true, [](BootSect_tag& b) { b.Put16(BS_BYTES_PER_SECT, 1024); }, 102},
        {"no reserved sector", false, [](BootSect_tag& b) { b.Put16(BS_RESERVED_SECTS, 0); }, 102},
        {"no FAT", false, [](BootSect_tag& b) { b.b[BS_NUM_FATS] = 0; }, 102},
        {"no FAT", true, [](BootSect_tag& b) { b.b[BS_NUM_FATS] = 0; }, 102},
        {"huge FATs", false, [](BootSect_tag& b) { b.Put16(BS_SECTS_PER_FAT16, 0xFFFF), b.b[BS_NUM_FATS] = 8; }, 102},
        {"huge FAT", true, [](BootSect_tag& b) { b.Put32(BS32_SECTS_PER_FAT, 0xFFFFFFFF); }, 102},
        {"FAT32 FAT of 0 sectors", true, [](BootSect_tag& b) { b.Put32(BS32_SECTS_PER_FAT, 0); }, 102},
        {"no total", false, [](BootSect_tag& b) { b.Put16(BS_TOTAL_SECTS16, 0), b.Put32(BS_TOTAL_SECTS32, 0); }, 102},
        {"total inside the system area", false, [](BootSect_tag& b) { b.Put32(BS_TOTAL_SECTS32, 100); }, 102},
        {"total inside the system area", true, [](BootSect_tag& b) { b.Put32(BS_TOTAL_SECTS32, 1000); }, 102},
        {"huge reserved area", true, [](BootSect_tag& b) { b.Put16(BS_RESERVED_SECTS, 0xFFFF); }, 0},
        {"no signature", false, [](BootSect_tag& b) { b.Put16(BS_SIGNATURE, 0); }, 102},
        {"FAT32 bytes 508-509 not zero", true, [](BootSect_tag& b) { b.b[508] = 1; }, 102},
        {"FAT32 version 1", true, [](BootSect_tag& b) { b.Put16(BS32_FS_VERSION, 1); }, 510},
        {"active FAT past the FATs", true, [](BootSect_tag& b) { b.Put16(BS32_EXT_FLAGS, 0x82); }, 102},
        {"second FAT active", true, [](BootSect_tag& b) { b.Put16(BS32_EXT_FLAGS, 0x81); }, 0},
        {"root cluster 0", true, [](BootSect_tag& b) { b.Put32(BS32_ROOT_CLUST, 0); }, 102},
        {"root cluster 1", true, [](BootSect_tag& b) { b.Put32(BS32_ROOT_CLUST, 1); }, 102},
        {"root cluster past the last", true, [](BootSect_tag& b) { b.Put32(BS32_ROOT_CLUST, 0x0FFFFFF0); }, 102},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(std::string(d.what) + (d.onFat32 ? " (FAT32)" : " (FAT16)"));
        const BootSect_tag& base = d.onFat32 ? fat32 : fat16;
        BootSect_tag b = base;
        d.apply(b);
        FAT_VARS v;
        // The undamaged sector has to load first: it shows that a refusal comes from the damage
        // alone, and it leaves v with a FAT that the refusal must drop.
        ASSERT_EQ(v.Init(&base), KX_OK);
        EXPECT_EQ(v.Init(&b), d.result);  // a refusal also drops the FAT of the earlier geometry
        if (d.result != KX_OK) {
            EXPECT_EQ(v.fat, nullptr);
        }
    }
}

TEST_F(BootSectors, TotalsTheFatCannotDescribeAreCutDown) {
    BootSect_tag b = Made(400000, 16, {"-s", "8"});
    FAT_VARS v;
    ASSERT_EQ(v.Init(&b), KX_OK);
    // A 512-byte sector holds 256 entries of 16 bits. A FAT of 200 sectors has 51200 entries and
    // so describes 51198 clusters.
    const u32 fatEntries = v.sectsPerFat * 256;
    b.Put32(BS_TOTAL_SECTS32, 0xFFFFFFF0);  // far past what the FAT describes
    ASSERT_EQ(v.Init(&b), KX_OK);
    EXPECT_EQ(v.clusters, fatEntries - 2);
    // Init rewrites the total along with the count; otherwise the two would describe volumes of
    // different size.
    EXPECT_EQ(v.totalSects, v.FirstDataSect() + v.clusters * 8);
    // The type is chosen before the count is cut, here from over 500 million clusters. Init treats
    // whatever is not FAT12 as FAT16 when the boot sector is not of the FAT32 form.
    EXPECT_EQ(v.fatType, FAT_TYPE_16);
}

TEST_F(BootSectors, TotalsPastThePartitionAreRefusedBeforeTheFatIsMade) {
    BootSect_tag b = Made(400000, 16, {"-s", "8"});
    FAT_VARS v;
    ASSERT_EQ(v.Init(&b), KX_OK);
    const u64 total = v.totalSects;
    // The limit is inclusive: a volume that exactly fills the partition loads, and one sector less
    // is refused.
    EXPECT_EQ(v.Init(&b, total), KX_OK);
    EXPECT_NE(v.fat, nullptr);
    EXPECT_EQ(v.Init(&b, total - 1), FAT_ERR_TOO_BIG_FOR_PARTITION);
    EXPECT_EQ(v.fat, nullptr);
    // A FAT32 FAT of a quarter billion entries on a partition that could
    // never hold it is refused without being made.
    BootSect_tag fat32 = Made(600000, 32, {"-s", "8"});
    // Both fields have to grow. With the total alone, Init would cut it back to what the real FAT
    // describes, close to the true size. 0x200000 sectors of 128 entries make 268435456 entries.
    fat32.Put32(BS32_SECTS_PER_FAT, 0x200000);
    fat32.Put32(BS_TOTAL_SECTS32, 0xFFFFFFF0);
    EXPECT_EQ(v.Init(&fat32, 600000), FAT_ERR_TOO_BIG_FOR_PARTITION);
    EXPECT_EQ(v.fat, nullptr);
}

TEST_F(BootSectors, FatTypeFollowsTheClusterCount) {
    // A 16-bit FAT over 4084 clusters is FAT12 to every reader; one more is FAT16.
    BootSect_tag b = Made(400000, 16, {"-s", "8"});
    // 256 sectors of 256 entries describe 65534 clusters, so Init does not cut the largest count
    // tried below, 65524.
    b.Put16(BS_SECTS_PER_FAT16, 256);  // room for every FAT16 cluster count
    FAT_VARS v;
    ASSERT_EQ(v.Init(&b), KX_OK);
    // Taken only after the FAT size was changed, because larger FATs push the data area back.
    const u32 firstData = v.FirstDataSect();
    for (u32 clusters : {4084u, 4085u, 65524u}) {
        // The total goes into the 32-bit field even for small counts. Init reads that field as
        // long as the 16-bit one is 0, as it is on a volume of 400000 sectors.
        b.Put32(BS_TOTAL_SECTS32, firstData + clusters * 8);
        ASSERT_EQ(v.Init(&b), KX_OK);
        EXPECT_EQ(v.clusters, clusters);
        EXPECT_EQ(v.fatType, FatTypeForClusters(clusters)) << clusters;
    }
    // Init run again on a FAT32 layout sets the type afresh.
    BootSect_tag fat32 = Made(600000, 32, {"-s", "8"});
    ASSERT_EQ(v.Init(&fat32), KX_OK);
    EXPECT_EQ(v.fatType, FAT_TYPE_32);
    b.Put32(BS_TOTAL_SECTS32, firstData + 40000 * 8);
    ASSERT_EQ(v.Init(&b), KX_OK);
    EXPECT_EQ(v.fatType, FAT_TYPE_16);
}

TEST_F(BootSectors, InformationAndBackupSectorsAreUsedOnlyWhereTheyFit) {
    const BootSect_tag made = Made(600000, 32, {"-s", "8"});  // 32 reserved, information 1, backup 6
    // fsInfo and backup are sector numbers within the reserved area; the two flags are the answers
    // expected from FsInfoUsable and BackupBootUsable.
    struct Row {
        u16 fsInfo, backup;
        bool fsInfoOk, backupOk;
    };
    // The backup needs its own sector and, fsInfo sectors later, one for the copy. With 32
    // reserved sectors, 2/6 puts the copy at 8 and passes, while 1/31 puts it at 32, just outside.
    // 6/6 fails because the backup would lie on the information sector. In 32/6 the information
    // sector is itself unusable, so no copy is needed and the backup counts alone.
    const Row rows[] = {
        {1, 6, true, true},     {0, 6, false, true},      {0xFFFF, 6, false, true}, {1, 0, true, false},
        {1, 0xFFFF, true, false}, {1, 1, true, false},    {2, 6, true, true},       {6, 6, true, false},
        {1, 31, true, false},   {31, 1, true, false},     {32, 6, false, true},
    };
    for (const Row& r : rows) {
        BootSect_tag b = made;
        b.Put16(BS32_FSINFO_SECT, r.fsInfo);
        b.Put16(BS32_BACKUP_BOOT, r.backup);
        FAT_VARS v;
        // Init stores both numbers without judging them, so a misplaced one does not make the
        // volume unreadable.
        ASSERT_EQ(v.Init(&b), KX_OK);
        EXPECT_EQ(v.FsInfoUsable(), r.fsInfoOk) << r.fsInfo << "/" << r.backup;
        EXPECT_EQ(v.BackupBootUsable(), r.backupOk) << r.fsInfo << "/" << r.backup;
    }
}

// Random parameter blocks never crash; whatever is accepted is consistent.
TEST_F(BootSectors, RandomParameterBlocksNeverHarm) {
    const BootSect_tag bases[] = {Made(400000, 16, {"-s", "8"}), Made(600000, 32, {"-s", "8"})};
    // The fixed seed makes every run try the same blocks, so a failure can be repeated.
    std::mt19937 rng(20261221);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        BootSect_tag b = bases[i % 2];
        int changes = 1 + static_cast<int>(rng() % 4);
        // Changes one to four bytes at offsets 11 to 90, where the parameter block lies; the
        // signature at the end of the sector stays intact.
        for (int k = 0; k < changes; ++k) b.b[11 + rng() % 80] = static_cast<u8>(rng());
        // Keep sizes to volumes a test can afford to hold in memory.
        b.b[35] = 0;
        // With the top byte 0 and the next at most 0x3F, the 32-bit total stays at or below
        // 0x3FFFFF, or 4194303 sectors, just under 2 GB.
        b.b[34] &= 0x3F;
        // Without its upper two bytes the field gives at most 65535 sectors per FAT.
        if (i % 2) b.b[39] = b.b[38] = 0;  // the FAT32 FAT size
        FAT_VARS v;
        // For a refused block, surviving the call is the whole test; the checks below apply to
        // accepted ones.
        if (v.Init(&b) != KX_OK) continue;
        ++accepted;
        ASSERT_NE(v.fat, nullptr);
        ASSERT_GE(v.clusters, 1u);
        ASSERT_LT(u64{v.FirstDataSect()}, u64{v.totalSects});
        // Not an equality: sectors left over after the last whole cluster belong to no cluster.
        ASSERT_LE(u64{v.FirstDataSect()} + u64{v.clusters} * v.sectsPerClust, u64{v.totalSects});
        const u64 bits = v.fatType == FAT_TYPE_12 ? 12 : v.fatType == FAT_TYPE_16 ? 16 : 32;
        // The FAT must hold an entry for each cluster plus the two reserved ones. One FAT12 sector
        // has 4096 / 12 = 341 whole entries, enough for 339 clusters.
        ASSERT_GE(u64{v.sectsPerFat} * 512 * 8 / bits, u64{v.clusters} + 2);
        ASSERT_EQ(v.bytesPerSect, 512);
    }
    // Guards the test itself: if nearly all blocks were refused, the checks in the loop would
    // hardly run.
    EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace fattest
