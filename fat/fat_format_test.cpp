// Formats checked by fsck.fat and mtools: layout, boot sector with our own
// boot code, type byte, label, bad sectors found by the surface test.
#include <cstring>

#include "core/kxle.h"
#include "fat/fat_blocks.h"
#include "fat/fat_bootcode.h"
#include "fat/fat_engine_calls.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_test_disk.h"

namespace fattest {
namespace {

// Holds the arguments of one RecordNotice call, so a test can check both how many announcements
// came and what they said. The quarantine pointer is left out because it is an output.
struct Notice {
    u32 change;
    partition_info_tag* pi;
    u32 oldStart, newStart;
};
std::vector<Notice> notices;

// Takes the engine's place in these tests: it logs the call, clears the caller's quarantine value
// and reports success. Tests that expect Format to stop early check that the log stayed empty.
KXRESULT RecordNotice(u32 change, partition_info_tag* pi, u32* quarantine, u32 oldStart, u32 newStart) {
    notices.push_back({change, pi, oldStart, newStart});
    *quarantine = 0;
    return KX_OK;
}

// A cylinder here is 255 * 63 = 16065 sectors, so this is sector 16450560. A partition can lie
// past it by its start, or only by its end: one at 63 with 16775168 sectors ends beyond it.
constexpr std::uint32_t CYL1024 = 1024 * 16065;  // first sector past cylinder 1023

class Formatting : public FatTestDisk {
protected:
    FAT_VOLUME* vol = nullptr;
    partition_info_tag* pi = nullptr;

    void SetUp() override {
        FatTestDisk::SetUp();
        args.push_back("/IPE");  // partitions of any size, not only whole cylinders
        // The list is a global shared by the tests in this program, so entries left by an earlier
        // test would spoil the counts.
        notices.clear();
        FAT_ENGINE_CALLS calls{RecordNotice, nullptr};
        FatSetEngineCalls(&calls);
    }
    void TearDown() override {
        // A test that stopped inside Prepare may have no volume. Where there is one, it is
        // unlocked before it is deleted, and before the engine calls are taken away.
        if (vol) vol->Unlock(0);
        delete vol;
        vol = nullptr;
        FatSetEngineCalls(nullptr);
        FatTestDisk::TearDown();
    }
    // A partition of `sectors` holding nothing yet (type `type`), opened
    // with a locked volume on it.
    void Prepare(std::uint32_t sectors, std::uint8_t type, std::uint32_t start = PART_START,
                 const std::string& faults = "", bool lock = true, const std::vector<std::string>& mkfs = {}) {
        MakeDisk(sectors, type, start);
        if (!mkfs.empty()) {
            ASSERT_EQ(MkfsFat(mkfs).status, 0);
        }
        // The disk is opened only after mkfs has written to the image. A failed ASSERT leaves just
        // this function, so callers wrap Prepare in ASSERT_NO_FATAL_FAILURE to stop the test as
        // well.
        pi = Open(faults);
        ASSERT_NE(pi, nullptr);
        vol = new FAT_VOLUME(pi);
        if (lock) {
            ASSERT_EQ(vol->Lock(), KX_OK);
        }
    }
    // Builds the layout from the boot sector on the disk, not from vol->vars, so a comparison of
    // the two shows that what was computed was also written.
    void Reread(FAT_VARS& v) {
        Bytes boot = Sector(0);
        EXPECT_EQ(v.Init(reinterpret_cast<const BootSect_tag*>(boot.data())), KX_OK);
    }
    // The partition table starts at 0x1BE and the type is byte 4 of an entry, so this reads offset
    // 0x1C2, the type of the first entry.
    std::uint8_t TableType() { return testsupport::read_bytes(img, 0x1BE + 4, 1)[0]; }
};

// The size, start and kind are what a case asks for; spc, bits and type are what Format must
// choose from them.
struct Row {
    const char* name;
    std::uint32_t sectors, start;
    u8 kind;
    int spc, bits;
    std::uint8_t type;
};

// GoogleTest finds this overload by argument lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const Row& p, std::ostream* os) { *os << p.name; }

// The sizes sit on both sides of the FAT12 limit. With 32737 sectors, one reserved sector, two
// FATs of 12 and a root of 32 leave 32680 sectors, which is 4085 clusters of 8. One sector more
// and the expected result is FAT16 with 4 sectors per cluster.
const Row ROWS[] = {
    {"fat12", 20000, 63, FS_FAT, 8, 12, 0x01},
    // The unchanged layout would give 4085 clusters, which fsck.fat refuses.
    {"fat12_largest_default", 32737, 63, FS_FAT, 8, 12, 0x01},
    {"fat16_small", 32738, 63, FS_FAT, 4, 16, 0x04},
    {"fat16_4spc", 260096, 63, FS_FAT, 4, 16, 0x06},
    {"fat16_8spc", 300000, 63, FS_FAT, 8, 16, 0x06},
    {"fat16_beyond_cylinder_1024", 300000, CYL1024, FS_FAT, 8, 16, 0x0E},
    {"fat16_16spc", 1046528, 63, FS_FAT, 16, 16, 0x06},
    {"fat32_small", 600000, 63, FS_FAT32, 8, 32, 0x0B},
    {"fat32", 10000000, 63, FS_FAT32, 8, 32, 0x0B},
    {"fat32_beyond_cylinder_1024", 16775168, 63, FS_FAT32, 8, 32, 0x0C},
};

class FormatTable : public Formatting, public ::testing::WithParamInterface<Row> {};

TEST_P(FormatTable, ToolsFindItCleanAndUsable) {
    const Row& row = GetParam();
    // The starting type 0x4D is none of the types the table expects, so the type byte checked at
    // the end must have been set by Format.
    ASSERT_NO_FATAL_FAILURE(Prepare(row.sectors, 0x4D, row.start));
    ASSERT_EQ(vol->Format("ARDTEST", 0, row.kind), KX_OK);
    const FAT_VARS& v = *vol->vars;
    const bool fat32 = row.bits == 32;
    EXPECT_EQ(v.sectsPerClust, row.spc);
    EXPECT_EQ(v.fatType, fat32 ? FAT_TYPE_32 : row.bits == 16 ? FAT_TYPE_16 : FAT_TYPE_12);
    // Counts below 4085 mean FAT12. The two values at the border are ruled out so that no tool can
    // take the volume for the other type.
    EXPECT_TRUE(v.clusters < 4085 || v.clusters > 4086);

    testsupport::RunResult check = Fsck(true);
    ASSERT_EQ(check.status, 0) << check.out;
    FsckView fsck = ParseFsck(check.out);
    EXPECT_EQ(fsck.clusters, v.clusters);
    EXPECT_EQ(fsck.bits, row.bits);
    EXPECT_EQ(fsck.dataSector, v.FirstDataSect());

    testsupport::RunResult info = Mtools({"minfo", "::"});
    ASSERT_EQ(info.status, 0) << info.out;
    auto f = Fields(info.out);
    EXPECT_EQ(Number(f, "cluster size"), row.spc);
    EXPECT_EQ(Number(f, "fats"), 2);
    EXPECT_EQ(Number(f, "reserved (boot) sectors"), fat32 ? 32 : 1);
    EXPECT_EQ(Number(f, "max available root directory slots"), fat32 ? 0 : v.rootEntries);
    if (!fat32) {
        EXPECT_GE(v.rootEntries, 512);
    }
    EXPECT_EQ(Number(f, "hidden sectors"), row.start);
    // The label field has 11 bytes, so the seven letters are followed by four spaces.
    EXPECT_EQ(f["disk label"], "\"ARDTEST    \"");
    EXPECT_EQ(std::stoul(f["serial number"], nullptr, 16), v.serialNumber);
    EXPECT_EQ(pi->serialNumber, v.serialNumber);
    if (fat32) {
        EXPECT_EQ(Number(f, "backup boot sector"), 6);
        EXPECT_EQ(Number(f, "infoSector location"), 1);
        EXPECT_EQ(Number(f, "rootCluster"), v.rootClust);
        // A fresh FAT32 root directory occupies one cluster, hence one less than the total.
        EXPECT_EQ(Number(f, "free clusters"), v.clusters - 1) << "the information sector counts the root";
    }

    // A file in and out again.
    fs::path in = tmp.path() / "in.bin", out = tmp.path() / "out.bin";
    // 150000 bytes need 19 clusters at 16 sectors per cluster and 74 at 4, so the copy follows a
    // real FAT chain in every row.
    Bytes data(150000);
    // i * 31 alone repeats every 256 bytes. Adding i >> 9 changes the pattern by one per 512-byte
    // sector, so exchanged neighbouring sectors would show in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    testsupport::write_file(in, data);
    ASSERT_EQ(Mtools({"mcopy", in.string(), "::/DATA.BIN"}).status, 0);
    testsupport::RunResult dir = Mtools({"mdir", "::/"});
    EXPECT_NE(dir.out.find("DATA     BIN"), std::string::npos) << dir.out;
    ASSERT_EQ(Mtools({"mcopy", "::/DATA.BIN", out.string()}).status, 0);
    EXPECT_EQ(testsupport::read_file(out), data);
    EXPECT_EQ(Fsck().status, 0);

    // The boot sector: our code behind the jump, the names of the type.
    Bytes boot = Sector(0);
    EXPECT_EQ(boot[0], 0xEB);
    // The short jump counts from byte 2: 2 + 0x58 = 90 and 2 + 0x3C = 62, the first bytes behind
    // the FAT32 and FAT12/16 parameter blocks.
    EXPECT_EQ(boot[1], fat32 ? 0x58 : 0x3C);
    EXPECT_EQ(boot[2], 0x90);
    EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), fat32 ? "MSWIN4.1" : "MSWIN4.0");
    std::string text(reinterpret_cast<const char*>(boot.data()), boot.size());
    EXPECT_NE(text.find(FAT_NOT_BOOTABLE_TEXT), std::string::npos);
    EXPECT_EQ(text.substr(fat32 ? 82 : 54, 8), fat32 ? "FAT32   " : row.bits == 16 ? "FAT16   " : "FAT12   ");
    // Read as a little-endian word, bytes 510 and 511 give 0xAA55 in the upper half. On FAT12/16
    // the lower half is masked out; on FAT32 those two bytes must be zero.
    EXPECT_EQ(kxGetLe32(boot.data() + 508) & (fat32 ? 0xFFFFFFFFu : 0xFFFF0000u), 0xAA550000u);
    // The 16-bit value 13 bytes into the boot code is the address of the text in memory. The BIOS
    // loads the sector at 0x7C00, so subtracting that gives the offset within the sector.
    const u32 textAt = kxGetLe16(boot.data() + (fat32 ? 90 : 62) + 13) - 0x7C00;
    EXPECT_EQ(text.compare(textAt, std::strlen(FAT_NOT_BOOTABLE_TEXT), FAT_NOT_BOOTABLE_TEXT), 0)
        << "the program prints the text";

    EXPECT_EQ(TableType(), row.type);
    EXPECT_EQ(pi->type, row.type);
    EXPECT_EQ(pi->fsKind, row.kind);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].change, 3u);
    EXPECT_EQ(notices[0].pi, pi);
    EXPECT_EQ(notices[0].oldStart, row.start);
    EXPECT_EQ(notices[0].newStart, row.start);

    FAT_VARS again;
    Reread(again);
    EXPECT_EQ(again.clusters, v.clusters);
    EXPECT_EQ(again.totalSects, v.totalSects);
    EXPECT_EQ(again.fatType, v.fatType);
    // The layout may leave some sectors at the end of the partition unused, but must not reach
    // past it.
    EXPECT_LE(v.totalSects, row.sectors);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormatTable, ::testing::ValuesIn(ROWS),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Formatting, AnUnlockedPartitionIsNotTouched) {
    ASSERT_NO_FATAL_FAILURE(Prepare(300000, 0x06, PART_START, "", false, {"-F", "16"}));
    // The range starts at the beginning of the image, so the partition table is compared along
    // with the start of the volume.
    const Bytes before = testsupport::read_bytes(img, 0, 600 * 512);
    EXPECT_EQ(vol->Format("X", 0, FS_FAT), KX_ERR_LOCK_VIOLATION);
    EXPECT_EQ(testsupport::read_bytes(img, 0, 600 * 512), before);
    EXPECT_EQ(vol->vars, nullptr);
    EXPECT_TRUE(notices.empty());
}

struct HiddenCase {
    const char* name;
    std::uint32_t sectors;
    std::uint8_t before, after;
    u8 kind;
};

void PrintTo(const HiddenCase& p, std::ostream* os) { *os << p.name; }

class HiddenTypes : public Formatting, public ::testing::WithParamInterface<HiddenCase> {};

// Bit 0x10 marks a hidden type. Format must choose the type by size and keep that bit: 0x16 on
// 20000 sectors becomes 0x11, the hidden form of 0x01, while the visible 0x0B becomes a visible
// 0x06.
TEST_P(HiddenTypes, StayHidden) {
    const HiddenCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.sectors, c.before));
    ASSERT_EQ(vol->Format("", 0, c.kind), KX_OK);
    EXPECT_EQ(TableType(), c.after);
    EXPECT_EQ(Fsck().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, HiddenTypes,
                         ::testing::Values(HiddenCase{"fat16", 300000, 0x16, 0x16, FS_FAT},
                                           HiddenCase{"fat12", 20000, 0x16, 0x11, FS_FAT},
                                           HiddenCase{"fat32", 600000, 0x1B, 0x1B, FS_FAT32},
                                           HiddenCase{"shown", 300000, 0x0B, 0x06, FS_FAT}),
                         [](const auto& p) { return std::string(p.param.name); });

// The old boot code goes with the old file system.
TEST_F(Formatting, ReplacesAnotherSystemsBootCode) {
    ASSERT_NO_FATAL_FAILURE(Prepare(600000, 0x06, PART_START, "", true, {"-F", "16"}));
    ASSERT_EQ(vol->Format("", 0, FS_FAT32), KX_OK);
    Bytes boot = Sector(0);
    Bytes ours(512, 0);
    FatWriteBootCode(ours.data(), FAT_TYPE_32);
    // The buffer was zeroed first, so leftovers of the FAT16 code outside our own code would
    // differ too. The first 90 bytes, which hold the jump and the parameter block, and the
    // signature are not compared.
    EXPECT_TRUE(std::equal(boot.begin() + 90, boot.begin() + 510, ours.begin() + 90));
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(Formatting, WithoutTheEngineTheChangeCannotBeAnnounced) {
    // SetUp has registered the calls, so they are removed again before Format runs. The
    // announcement comes after the writing, which is why Format fails and fsck still finds a valid
    // volume.
    FatSetEngineCalls(nullptr);
    ASSERT_NO_FATAL_FAILURE(Prepare(300000, 0x06));
    EXPECT_EQ(vol->Format("", 0, FS_FAT), 1);
    EXPECT_EQ(vol->vars, nullptr);
    EXPECT_EQ(Fsck().status, 0) << "what was written stays written";
}

TEST_F(Formatting, SurfaceTestMarksBadClusters) {
    const std::uint32_t badData = 200000;
    std::ostringstream faults;
    // Fault lines name sectors of the whole disk, while SectToClust takes sectors of the volume,
    // so PART_START is added only here.
    faults << "disk1.read." << PART_START + badData << " = 23\n";
    ASSERT_NO_FATAL_FAILURE(Prepare(300000, 0x06, PART_START, faults.str()));
    ASSERT_EQ(vol->Format("", 1, FS_FAT), KX_OK);
    const u32 c = vol->vars->SectToClust(badData);
    EXPECT_EQ(vol->vars->CountBadClusts(), 1u);
    EXPECT_EQ(vol->vars->GetNextClust(c), FAT_BAD);
    FAT_VARS again;
    Reread(again);
    u32 h = Handle(pi);
    // The second FAT begins one FAT length behind the first. Loading it into the fresh layout
    // makes the next lookup answer from the copy.
    ASSERT_EQ(again.fat->ReadFat(h, again.reservedSects + again.sectsPerFat), KX_OK);
    EXPECT_EQ(again.GetNextClust(c), FAT_BAD) << "in the second FAT copy too";
    testsupport::RunResult check = Fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(" 1/"), std::string::npos) << "the bad cluster is the one in use\n" << check.out;
}

TEST_F(Formatting, SurfaceTestFailsOnABadSystemArea) {
    std::ostringstream faults;
    // With 8 sectors per cluster the FAT16 table for this size takes 147 sectors after the
    // reserved one, so sector 100 falls in the first copy.
    faults << "disk1.read." << PART_START + 100 << " = 23\n";  // in the first FAT
    ASSERT_NO_FATAL_FAILURE(Prepare(300000, 0x06, PART_START, faults.str()));
    EXPECT_EQ(vol->Format("", 1, FS_FAT), FAT_ERR_BAD_SECTOR_SYSTEM);
    EXPECT_TRUE(notices.empty());
}

// A bad sector in the system area found only by the final check.
TEST_F(Formatting, TheSystemAreaIsTestedLast) {
    std::ostringstream faults;
    faults << "disk1.read." << PART_START + 3 << " = 23\n";
    ASSERT_NO_FATAL_FAILURE(Prepare(300000, 0x06, PART_START, faults.str()));
    // The second argument is 0, so no surface test is asked for, and the error must still be
    // reported.
    EXPECT_EQ(vol->Format("", 0, FS_FAT), FAT_ERR_BAD_SECTOR_SYSTEM);
}

TEST_F(Formatting, NoClusterSizeForTheSize) {
    // 2047 MiB is 4192256 sectors; this partition is one sector larger.
    ASSERT_NO_FATAL_FAILURE(Prepare(4192257, 0x06));
    EXPECT_EQ(vol->Format("", 0, FS_FAT), FAT_ERR_NO_CLUSTER_SIZE);
    EXPECT_TRUE(notices.empty());
}

// CreateBoot keeps boot code that jumps over the block, the OEM name and the
// serial field of a type 0x12 partition, and fills the rest from the layout.
TEST_F(Formatting, CreateBootKeepsWhatItMay) {
    ASSERT_NO_FATAL_FAILURE(Prepare(300000, 0x06, PART_START, "", true, {"-F", "16", "-s", "8"}));
    const Bytes made = Sector(0);
    ASSERT_EQ(vol->Init(), KX_OK);
    FAT_BOOT_SECT s{};
    std::memcpy(s.b, made.data(), 512);
    // Byte 100 lies behind the 62 bytes of the FAT16 jump and block, so the change touches only
    // boot code.
    std::memcpy(s.b + 100, "OTHER CODE", 10);
    ASSERT_EQ(vol->CreateBoot(&s, nullptr), KX_OK);
    EXPECT_EQ(std::memcmp(s.b + 100, "OTHER CODE", 10), 0) << "code that jumps over the block stays";
    EXPECT_EQ(std::memcmp(s.b + 3, "MSWIN4.0", 8), 0);
    EXPECT_EQ(s.Get32(BS_TOTAL_SECTS32), vol->vars->totalSects);
    EXPECT_EQ(s.Get32(BS_HIDDEN_SECTS), PART_START);

    pi->type = 0x12;
    std::memcpy(s.b, made.data(), 512);
    std::memcpy(s.b + 3, "VENDOR12", 8);
    s.Put32(BS_SERIAL, 0x11223344);
    // The sector and the layout now carry different serial numbers, so the check below shows which
    // of them CreateBoot used.
    vol->vars->serialNumber = 0x55667788;
    ASSERT_EQ(vol->CreateBoot(&s, nullptr), KX_OK);
    EXPECT_EQ(std::memcmp(s.b + 3, "VENDOR12", 8), 0);
    EXPECT_EQ(s.Get32(BS_SERIAL), 0x11223344u);
    pi->type = 0x06;

    // The FAT12/16 jump under a FAT32 block would land in the new fields.
    FAT_VARS layout;
    // Clusters of one sector give far more than the 65524 that FAT16 can have, so 300000 sectors
    // make a proper FAT32 layout.
    ASSERT_EQ(layout.CalculateVars(1, 512, 300000, 1, 0, 2, 0, 1), KX_OK);
    // Starts again from the FAT16 sector, whose jump lands at byte 62, inside the longer FAT32
    // block. CreateBoot has to replace the code here, not keep it.
    std::memcpy(s.b, made.data(), 512);
    ASSERT_EQ(vol->CreateBoot(&s, &layout), KX_OK);
    EXPECT_EQ(s.b[1], 0x58);
    EXPECT_EQ(s.Get32(BS32_SECTS_PER_FAT), layout.sectsPerFat);
    EXPECT_EQ(s.Get32(508), 0xAA550000u);
    EXPECT_NE(s.Get32(BS32_SERIAL), 0u) << "a zero serial field gets a fresh number";
}

}  // namespace
}  // namespace fattest
