// FAT_VOLUME over volumes made by mkfs.fat: what it reads, and what its FAT
// and boot-sector writes leave for fsck.fat and mtools.
#include <regex>

#include "core/kxpartedit.h"
#include "core/tablecheck.h"
#include "fat/fat_check.h"
#include "fat_volume_fixture.h"

namespace fattest {
namespace {

struct MkfsCase {
    std::string name;
    std::uint32_t sectors;
    std::uint8_t type;
    std::vector<std::string> mkfs;
    std::uint8_t fatType;
};

std::ostream& operator<<(std::ostream& os, const MkfsCase& c) { return os << c.name; }

// fsck.fat -v: "N data clusters" and the used count of "x/N clusters".
std::uint32_t FsckFigure(const std::string& out, const char* pattern) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, std::regex(pattern))) << out;
    return m.size() > 1 ? static_cast<std::uint32_t>(std::stoul(m[1])) : 0;
}

// The writes and flushes of a power log as the disk saw them: the write's
// number goes; where it wrote stays, and whether it was one sector or the
// blocks that changed ("*").
std::vector<std::string> PowerLogLines(const std::filesystem::path& path) {
    std::vector<std::string> seen;
    const Bytes written = testsupport::read_file(path);
    std::istringstream log(std::string(written.begin(), written.end()));
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("flush", 0) != 0) {
            line = line.substr(line.find(' ') + 1);
            if (line.substr(line.rfind(' ') + 1) != "1") line = line.substr(0, line.rfind(' ')) + " *";
        }
        seen.push_back(line);
    }
    return seen;
}

class Mkfs : public FatDisk, public ::testing::WithParamInterface<MkfsCase> {};

TEST_P(Mkfs, OpensWithGeometryLabelAndSerialAndWritesBackClean) {
    const MkfsCase& c = GetParam();
    std::vector<std::string> opts = c.mkfs;
    opts.insert(opts.end(), {"-n", "VOLNAME", "-i", "1A2B3C4D"});
    MakeFat(c.sectors, c.type, opts);
    MtoolsOk({"mmd", "::/DIR"});
    MtoolsOk({"mcopy", HostFile("a.bin", Pattern(70000, 1)).string(), "::/DIR/A.BIN"});
    testsupport::RunResult before = testsupport::run({testsupport::sbin("fsck.fat"), "-n", "-v", Extract().string()});
    ASSERT_EQ(before.status, 0) << before.out;

    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    FAT_VOLUME* v = Volume(pi);
    ASSERT_NE(v->vars, nullptr);
    EXPECT_EQ(v->vars->fatType, c.fatType);
    EXPECT_EQ(v->vars->clusters, FsckFigure(before.out, R"((\d+) data clusters)"));
    EXPECT_EQ(v->vars->serialNumber, 0x1A2B3C4Du);
    EXPECT_EQ(v->bytesPerClust, std::uint32_t{v->vars->bytesPerSect} * v->vars->sectsPerClust);
    char label[12] = {};
    EXPECT_EQ(v->GetVolLabel(label), KX_OK);
    EXPECT_STREQ(label, "VOLNAME    ");
    EXPECT_EQ(v->vars->CountUsedClusts(), FsckFigure(before.out, R"((\d+)/\d+ clusters)"));

    // Whole FAT, changed blocks and the boot sector written back unchanged in
    // meaning: the tools see the same volume.
    Bytes fatBefore = testsupport::read_bytes(img, (PART_START + v->vars->reservedSects) * 512ull,
                                              v->vars->sectsPerFat * 512ull);
    EXPECT_EQ(v->WriteFat(0), KX_OK);
    EXPECT_EQ(v->UpdateFat(), KX_OK);
    EXPECT_EQ(v->UpdateBoot(), KX_OK);
    Bytes fatAfter = testsupport::read_bytes(img, (PART_START + v->vars->reservedSects) * 512ull,
                                             v->vars->sectsPerFat * 512ull);
    EXPECT_EQ(fatAfter, fatBefore);
    testsupport::RunResult after = testsupport::run({testsupport::sbin("fsck.fat"), "-n", "-v", Extract().string()});
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(FsckFigure(after.out, R"((\d+) data clusters)"), v->vars->clusters);
    EXPECT_EQ(Mtools({"mtype", "::/DIR/A.BIN"}).out.size(), 70000u);
}

// The count of clusters in use that an engine start takes from the disk,
// against the FAT read into memory, with entries at the ends of the FAT
// patched: the last cluster in use, a bad one, on FAT32 a free entry with
// only its reserved top bits set, and entries past the last cluster that
// the FAT's last sector holds.
TEST_P(Mkfs, ClustersInUseCountedOnTheDiskAsInTheFat) {
    const MkfsCase& c = GetParam();
    MakeFat(c.sectors, c.type, c.mkfs);
    MtoolsOk({"mcopy", HostFile("a.bin", Pattern(70000, 1)).string(), "::/A.BIN"});
    testsupport::RunResult fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", "-v", Extract().string()});
    ASSERT_EQ(fsck.status, 0) << fsck.out;
    const std::uint32_t used = FsckFigure(fsck.out, R"((\d+)/\d+ clusters)");

    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    FAT_VOLUME* v = Volume(pi);
    ASSERT_NE(v->vars, nullptr);
    const FAT_VARS& vars = *v->vars;
    const std::uint32_t last = vars.GetLastClust();
    for (std::uint32_t k = last - 2; k <= last; ++k) ASSERT_EQ(v->vars->fat->GetNextCluster(k), 0u) << k;
    const std::uint64_t fatAt = (std::uint64_t{PART_START} + vars.reservedSects) * 512;
    const std::uint64_t fatBytes = std::uint64_t{vars.sectsPerFat} * 512;
    const u8 type = vars.fatType;
    auto set = [&](std::uint32_t cl, std::uint32_t value) {
        if (type == FAT_TYPE_32) {
            Bytes b(4);
            kxPutLe32(b.data(), value);
            testsupport::write_bytes(img, fatAt + 4ull * cl, b);
        } else if (type == FAT_TYPE_16) {
            Bytes b(2);
            kxPutLe16(b.data(), static_cast<u16>(value));
            testsupport::write_bytes(img, fatAt + 2ull * cl, b);
        } else {
            const std::uint64_t at = fatAt + cl * 3ull / 2;
            Bytes b = testsupport::read_bytes(img, at, 2);
            u16 w = kxGetLe16(b.data());
            w = cl & 1 ? static_cast<u16>((w & 0x000F) | (value & 0xFFF) << 4) : static_cast<u16>((w & 0xF000) | (value & 0xFFF));
            kxPutLe16(b.data(), w);
            testsupport::write_bytes(img, at, b);
        }
    };
    const std::uint32_t bytesPer = type == FAT_TYPE_32 ? 4 : type == FAT_TYPE_16 ? 2 : 0;
    auto fits = [&](std::uint32_t cl) {
        return bytesPer ? (cl + 1ull) * bytesPer <= fatBytes : cl * 3ull / 2 + 2 <= fatBytes;
    };
    set(last, 0x0FFFFFFF);
    set(last - 1, type == FAT_TYPE_32 ? 0x0FFFFFF7 : type == FAT_TYPE_16 ? 0xFFF7 : 0xFF7);
    if (type == FAT_TYPE_32) set(last - 2, 0xF0000000);
    std::uint32_t beyond = 0;
    for (std::uint32_t cl = last + 1; cl <= last + 3 && fits(cl); ++cl, ++beyond) set(cl, 0x0FFFFFFF);
    SCOPED_TRACE("entries set past the last cluster: " + std::to_string(beyond));
    Drop(v);

    v = Volume(pi);
    ASSERT_NE(v->vars, nullptr);
    EXPECT_EQ(v->vars->CountUsedClusts(), used + 2);
    Drop(v);
    FAT_VOLUME counted(pi);
    ASSERT_EQ(counted.InitGeometry(), KX_OK);
    std::uint32_t onDisk = 0;
    ASSERT_EQ(counted.CountUsedOnDisk(&onDisk), KX_OK);
    EXPECT_EQ(onDisk, used + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, Mkfs,
    ::testing::Values(MkfsCase{"Fat12", 16002, 0x01, {"-F", "12", "-s", "4"}, FAT_TYPE_12},
                      MkfsCase{"Fat16OneFat", 80262, 0x06, {"-F", "16", "-s", "8", "-f", "1"}, FAT_TYPE_16},
                      MkfsCase{"Fat16SmallClusters", 48132, 0x04, {"-F", "16", "-s", "1", "-r", "224"}, FAT_TYPE_16},
                      MkfsCase{"Fat32", 144522, 0x0B, {"-F", "32", "-s", "1"}, FAT_TYPE_32},
                      MkfsCase{"Fat32Clusters8", 594342, 0x0C, {"-F", "32", "-s", "8", "-R", "38"}, FAT_TYPE_32}),
    [](const auto& p) { return p.param.name; });

class VolumeOps : public FatDisk {};

TEST_F(VolumeOps, InitOnPartitionWithMountedVolumeFails59) {
    MakeFat(16002, 0x01, {"-F", "12"});
    partition_info_tag* pi = Open();
    FAT_VOLUME* first = Volume(pi);
    ASSERT_EQ(pi->volume, first);
    FAT_VOLUME second(pi);
    EXPECT_EQ(second.Init(), KX_ERR_VOLUME_IN_USE);
    EXPECT_EQ(second.vars, nullptr);
    EXPECT_EQ(pi->volume, first);
}

TEST_F(VolumeOps, BootSectorClaimingMoreThanThePartitionFails113) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "2"});
    // The table entry shrinks to one cylinder under a file system of three.
    WriteTable(0x04, PART_START, 16002);
    partition_info_tag* pi = Open();
    FAT_VOLUME v(pi);
    EXPECT_EQ(v.Init(), FAT_ERR_TOO_BIG_FOR_PARTITION);
    EXPECT_EQ(v.vars, nullptr);
}

// The FAT32 boot sector names a complete FAT copy at every moment of a
// whole-FAT write: a write that stops in a copy leaves the other active.
struct FlagCase {
    std::string name;
    int failCopy;  // -1 none
    int result;
    std::uint16_t flags;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class Fat32Flags : public FatDisk, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Fat32Flags, WriteFatLeavesAnActiveCopyThatIsComplete) {
    const FlagCase& c = GetParam();
    MakeFat(144522, 0x0B, {"-F", "32", "-s", "1"});
    std::string faults;
    if (c.failCopy >= 0) {
        // Find the FAT copy's sectors from the boot sector first.
        Bytes boot = Sector(0);
        std::uint32_t reserved = kxGetLe16(boot.data() + 14);
        std::uint32_t spf = kxGetLe32(boot.data() + 36);
        std::uint64_t at = PART_START + reserved + std::uint64_t(c.failCopy) * spf + 5;
        faults = "disk1.write." + std::to_string(at) + " = 29\n";
    }
    partition_info_tag* pi = Open(faults);
    FAT_VOLUME* v = Volume(pi);
    int r = v->WriteFat(0);
    EXPECT_EQ(r != KX_OK, c.result != KX_OK) << r;
    EXPECT_EQ(kxGetLe16(Sector(0).data() + 40), c.flags);
    if (c.failCopy < 0) {
        EXPECT_EQ(Fsck().status, 0);
        // The backup boot sector follows the boot sector.
        EXPECT_EQ(Sector(v->vars->backupBootSect), Sector(0));
        Bytes info = Sector(v->vars->fsInfoSect);
        EXPECT_EQ(kxGetLe32(info.data() + 488), v->vars->CountFreeClusts());
        EXPECT_EQ(Sector(v->vars->fsInfoSect + v->vars->backupBootSect), info);
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, Fat32Flags,
                         ::testing::Values(FlagCase{"Complete", -1, KX_OK, 0},
                                           FlagCase{"StopsInFirstCopy", 0, 1, 0x81},
                                           FlagCase{"StopsInSecondCopy", 1, 1, 0x80}),
                         [](const auto& p) { return p.param.name; });

TEST_F(VolumeOps, WritingOneCopyRestoresTheLayoutsFlags) {
    MakeFat(144522, 0x0B, {"-F", "32", "-s", "1"});
    partition_info_tag* pi = Open();
    FAT_VOLUME* v = Volume(pi);
    EXPECT_EQ(v->WriteFat(1), KX_OK);
    EXPECT_EQ(kxGetLe16(Sector(0).data() + 40), v->vars->extFlags);
    EXPECT_EQ(v->WriteFat(2), KX_ERR_BAD_ARGUMENT);
}

TEST_F(VolumeOps, AssignSerialNumberReachesBootSectorAndRecord) {
    MakeFat(144522, 0x0B, {"-F", "32", "-s", "1", "-i", "11111111"});
    partition_info_tag* pi = Open();
    FAT_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->AssignSerialNumber(0x55667788), KX_OK);
    EXPECT_EQ(kxGetLe32(Sector(0).data() + 67), 0x55667788u);
    EXPECT_EQ(kxGetLe32(Sector(6).data() + 67), 0x55667788u);
    EXPECT_EQ(pi->serialNumber, 0x55667788u);
    // Serial 0 asks for a fresh one.
    ASSERT_EQ(v->AssignSerialNumber(0), KX_OK);
    EXPECT_NE(pi->serialNumber, 0u);
    EXPECT_NE(pi->serialNumber, 0x55667788u);
    EXPECT_EQ(kxGetLe32(Sector(0).data() + 67), pi->serialNumber);
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(VolumeOps, UpdateBootWithSerialZeroEverywhereAssignsOne) {
    MakeFat(144522, 0x0B, {"-F", "32", "-s", "1", "-i", "0"});
    partition_info_tag* pi = Open();
    FAT_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->vars->serialNumber, 0u);
    ASSERT_EQ(v->UpdateBoot(), KX_OK);
    EXPECT_NE(v->vars->serialNumber, 0u);
    EXPECT_EQ(pi->serialNumber, v->vars->serialNumber);
    EXPECT_EQ(kxGetLe32(Sector(0).data() + 67), v->vars->serialNumber);
}

TEST_F(VolumeOps, UpdateBootSkipsInformationAndBackupSectorsOutsideTheReservedArea) {
    MakeFat(144522, 0x0B, {"-F", "32", "-s", "1"});
    Bytes none(2);
    kxPutLe16(none.data(), 0xFFFF);
    Patch(0, 50, none);  // no backup boot sector
    Bytes zero(2, 0);
    Patch(0, 48, zero);  // information sector 0 would be the boot sector itself
    partition_info_tag* pi = Open();
    FAT_VOLUME* v = Volume(pi);
    Bytes fat = Sector(v->vars->reservedSects);
    ASSERT_EQ(v->UpdateBoot(), KX_OK);
    Bytes boot = Sector(0);
    EXPECT_EQ(kxGetLe16(boot.data() + 510), 0xAA55);
    EXPECT_NE(kxGetLe32(boot.data()), 0x41615252u);  // no information sector over it
    EXPECT_EQ(Sector(v->vars->reservedSects), fat);
}

TEST_F(VolumeOps, ProtectedUpdateLeavesEndMarksAndTheComputedType) {
    MakeFat(80262, 0x06, {"-F", "16", "-s", "4"});
    partition_info_tag* pi = Open();
    FAT_VOLUME* v = Volume(pi);
    v->protectFat = 1;
    ASSERT_EQ(v->UpdateFat(), KX_OK);
    EXPECT_EQ(v->typeHidden, 0u);
    EXPECT_EQ(DiskFatEntry(v, 0), 0xFFF8u);
    EXPECT_EQ(DiskFatEntry(v, 1), 0xFFFFu);
    EXPECT_EQ(DiskFatEntry(v, 1, 1), 0xFFFFu);
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], 0x06);
    EXPECT_EQ(pi->type, 0x06);
    EXPECT_EQ(Fsck().status, 0);
}

// Every write of a protected update, in order, as the disk sees them: the
// note of the type before the type goes, the marked FATs, the released ones
// before the type comes back, the note last; a flush at each step between.
TEST_F(VolumeOps, ProtectedUpdateWritesInTheOrderItsRecoveryReadsThem) {
    MakeFat(80262, 0x06, {"-F", "16", "-s", "4"});
    partition_info_tag* pi = Open("", "geometry = auto\n[power]\nlog = 1\n");
    FAT_VOLUME* v = Volume(pi);
    const u32 fat0 = PART_START + v->vars->reservedSects, fat1 = fat0 + v->vars->sectsPerFat;
    const std::string table = "disk1 0 1", spf = "*";
    std::filesystem::remove(machineDir / "state" / "power.log");
    v->vars->fat->SetNextCluster(5, FAT_EOC, 0);
    v->protectFat = 1;
    ASSERT_EQ(v->UpdateFat(), KX_OK);
    const std::vector<std::string> seen = PowerLogLines(machineDir / "state" / "power.log");
    const std::string f0 = "disk1 " + std::to_string(fat0), f1 = "disk1 " + std::to_string(fat1);
    EXPECT_EQ(seen, (std::vector<std::string>{"flush disk1", f0 + " 1", f1 + " 1", "flush disk1", table, "flush disk1",
                                              f0 + " " + spf, f1 + " " + spf, "flush disk1", f0 + " " + spf,
                                              f1 + " " + spf, "flush disk1", table, "flush disk1", f0 + " 1", f1 + " 1",
                                              "flush disk1"}));
    EXPECT_EQ(DiskFatEntry(v, 1), 0xFFFFu);
    EXPECT_EQ(DiskFatEntry(v, 5), 0xFFFFu);
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], 0x06);
}

// Steps in a row share one note of the type: written before the first hide,
// left on the disk with the type visible between the steps (where the
// engine's start finds it), cleared once after the last. The data a step
// moved needs no flush of its own: the note's or the hide's carries it.
TEST_F(VolumeOps, StepsInARowShareOneNoteOfTheType) {
    MakeFat(80262, 0x06, {"-F", "16", "-s", "4"});
    partition_info_tag* pi = Open("", "geometry = auto\n[power]\nlog = 1\n");
    FAT_VOLUME* v = Volume(pi);
    const u32 fat0 = PART_START + v->vars->reservedSects, fat1 = fat0 + v->vars->sectsPerFat;
    const std::string table = "disk1 0 1", f0 = "disk1 " + std::to_string(fat0), f1 = "disk1 " + std::to_string(fat1);
    std::filesystem::remove(machineDir / "state" / "power.log");
    v->protectFat = 1;
    v->keepNote = 1;
    // The first step takes a cluster, the second gives it back.
    auto step = [&](u32 value) {
        ASSERT_EQ(v->BeginProtect(), KX_OK);
        v->vars->fat->SetNextCluster(5, value, 0);
        ASSERT_EQ(v->UpdateFat(), KX_OK);
        ASSERT_EQ(v->EndProtect(), KX_OK);
    };
    step(FAT_EOC);
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], 0x06) << "the type is back between the steps";
    EXPECT_EQ(DiskFatEntry(v, 5, 1), 0xFFFFu);
    EXPECT_EQ(DiskFatEntry(v, 1), 0xFF06u);
    EXPECT_EQ(DiskFatEntry(v, 1, 1), 0xFF06u);
    EXPECT_TRUE(kxFatHasTypeNote(pi));
    step(0);
    ASSERT_EQ(v->DropKeptNote(), KX_OK);
    EXPECT_EQ(v->keepNote, 0u);

    const std::vector<std::string> seen = PowerLogLines(machineDir / "state" / "power.log");
    const std::string flush = "flush disk1", w0 = f0 + " *", w1 = f1 + " *";
    EXPECT_EQ(seen, (std::vector<std::string>{
                        // the first step: note, hide, marked FATs, released FATs, type back
                        f0 + " 1", f1 + " 1", flush, table, flush, w0, w1, flush, w0, w1, flush, table,
                        // the second finds the note there
                        table, flush, w0, w1, flush, w0, w1, flush, table,
                        // the note goes once the type is back for good
                        flush, f0 + " 1", f1 + " 1", flush}));
    EXPECT_EQ(DiskFatEntry(v, 1), 0xFFFFu);
    EXPECT_EQ(DiskFatEntry(v, 1, 1), 0xFFFFu);
    EXPECT_EQ(DiskFatEntry(v, 5), 0u);
    EXPECT_EQ(DiskFatEntry(v, 5, 1), 0u);
    EXPECT_FALSE(kxFatHasTypeNote(pi));
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], 0x06);
    EXPECT_EQ(Fsck().status, 0);
    const std::size_t lines = seen.size();
    ASSERT_EQ(v->DropKeptNote(), KX_OK);
    const Bytes after = testsupport::read_file(machineDir / "state" / "power.log");
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), static_cast<long>(lines)) << "a second drop writes nothing";
}

// A FAT32 step updates its FAT twice: the first marked update puts each
// copy's marker on the disk, flushed, before the rest of that copy; the
// second finds the markers there and writes only what changed, each copy
// still whole before the next. Once released, the next step marks again.
TEST_F(VolumeOps, Fat32StepsWriteTheirMarkersOncePerStep) {
    MakeFat(144522, 0x0B, {"-F", "32", "-s", "1"});
    partition_info_tag* pi = Open("", "geometry = auto\n[power]\nlog = 1\n");
    FAT_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->vars->fatType, FAT_TYPE_32);
    const u32 fat0 = PART_START + v->vars->reservedSects, fat1 = fat0 + v->vars->sectsPerFat;
    const u32 far = 5000;  // an entry of another block of the FAT
    const u32 farBlock = far / FAT_BLOCK_ENTRIES * FAT_BLOCK_ENTRIES * 4 / 512;
    const std::string table = "disk1 0 1", flush = "flush disk1";
    // A FAT's first sector alone (the note, a marker), its first block, the far block.
    const std::string m0 = "disk1 " + std::to_string(fat0) + " 1", m1 = "disk1 " + std::to_string(fat1) + " 1";
    const std::string f0 = "disk1 " + std::to_string(fat0) + " *", f1 = "disk1 " + std::to_string(fat1) + " *";
    const std::string g0 = "disk1 " + std::to_string(fat0 + farBlock) + " *",
                      g1 = "disk1 " + std::to_string(fat1 + farBlock) + " *";
    // UpdateBoot: the boot sector, its backup, the FSInfo sector and its backup.
    const u32 backup = v->vars->backupBootSect, fsInfo = v->vars->fsInfoSect;
    std::vector<std::string> boot;
    for (u32 s : {0u, backup, fsInfo, backup + fsInfo}) boot.push_back("disk1 " + std::to_string(PART_START + s) + " 1");
    v->protectFat = 1;
    v->keepNote = 1;
    std::filesystem::remove(machineDir / "state" / "power.log");
    // The first step allocates; the second only frees, and says so to both
    // of its updates.
    for (u32 step = 0; step < 2; ++step) {
        ASSERT_EQ(v->BeginProtect(), KX_OK);
        v->vars->fat->SetNextCluster(5, step ? 0 : FAT_EOC, 0);
        ASSERT_EQ(v->UpdateFat(static_cast<int>(step)), KX_OK);
        v->vars->fat->SetNextCluster(far, step ? 0 : FAT_EOC, 0);
        ASSERT_EQ(v->UpdateFat(static_cast<int>(step)), KX_OK);
        ASSERT_EQ(v->EndProtect(), KX_OK);
    }
    ASSERT_EQ(v->DropKeptNote(), KX_OK);
    const std::vector<std::string> seen = PowerLogLines(machineDir / "state" / "power.log");
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // marked: the marker of each copy flushed before the rest of it
    const std::vector<std::string> marked = then({m0, flush, f0, flush, m1, flush, f1}, then(boot, {flush}));
    // the same markers found on the disk: what changed, a copy at a time;
    // frees alone go out to both copies under one flush
    const std::vector<std::string> second = then({g0, flush, g1}, then(boot, {flush}));
    const std::vector<std::string> freed = then({g0, g1}, then(boot, {flush}));
    // released: both copies unmarked, flushed, before the type comes back
    const std::vector<std::string> released = then({f0, f1}, then(boot, {flush, table}));
    std::vector<std::string> want = {m0, m1, flush, table, flush};  // the note, then the hide
    for (u32 step = 0; step < 2; ++step) {
        if (step) want.insert(want.end(), {table, flush});
        // frees with no markers on the disk yet are marked as any update is
        want = then(then(then(want, marked), step ? freed : second), released);
    }
    want.insert(want.end(), {flush, m0, m1, flush});  // the note goes
    EXPECT_EQ(seen, want);
    EXPECT_EQ(DiskFatEntry(v, 5), 0u);
    EXPECT_EQ(DiskFatEntry(v, far, 1), 0u);
    EXPECT_EQ(DiskFatEntry(v, 1), DiskFatEntry(v, 1, 1));
    EXPECT_FALSE(kxFatHasTypeNote(pi));
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(VolumeOps, HidePartitionTypeWritesTheMarker) {
    MakeFat(80262, 0x06, {"-F", "16", "-s", "4"});
    partition_info_tag* pi = Open();
    FAT_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->HidePartitionType(), KX_OK);
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], FAT_MARKER_TYPE);
    EXPECT_EQ(v->typeHidden, 1u);
    ASSERT_EQ(v->ResetPartitionType(), KX_OK);
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], 0x06);
}

struct TypeCase {
    std::string name;
    std::uint32_t sectors;
    std::uint8_t before;
    std::vector<std::string> mkfs;
    std::uint8_t expected;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class ResetType : public FatDisk, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ResetType, ByLayoutAndHiddenState) {
    const TypeCase& c = GetParam();
    MakeFat(c.sectors, c.before, c.mkfs);
    partition_info_tag* pi = Open();
    ASSERT_NE(pi, nullptr);
    FAT_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->ResetPartitionType(), KX_OK);
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], c.expected);
    EXPECT_EQ(pi->type, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ResetType,
    ::testing::Values(TypeCase{"Fat12", 16002, 0x06, {"-F", "12"}, 0x01},
                      TypeCase{"SmallFat16", 48132, 0x06, {"-F", "16", "-s", "2"}, 0x04},
                      TypeCase{"Fat16", 112392, 0x04, {"-F", "16", "-s", "2"}, 0x06},
                      TypeCase{"HiddenFat16", 112392, 0x14, {"-F", "16", "-s", "2"}, 0x16},
                      TypeCase{"Fat32", 144522, 0x0C, {"-F", "32", "-s", "1"}, 0x0B}),
    [](const auto& p) { return p.param.name; });

TEST_F(VolumeOps, ResetTypeBeyondCylinder1024OnAPrimary) {
    // 1024 cylinders of 4 x 32 sectors end at sector 131072.
    constexpr std::uint32_t cyl = 128, start = 937 * cyl, sectors = 781 * cyl, disk = start + sectors + 8 * cyl;
    testsupport::make_image(img, disk * 512ull);
    WriteTable(0x06, start, sectors, 4, 32);
    Run({testsupport::sbin("mkfs.fat"), "--offset", std::to_string(start), "-F", "16", "-s", "2", img.string(),
         std::to_string(sectors / 2)});
    Open("", "geometry = " + std::to_string(disk / cyl) + ",4,32\n");
    partition_info_tag* pi = FindPi(start);
    ASSERT_NE(pi, nullptr);
    FAT_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->ResetPartitionType(), KX_OK);
    EXPECT_EQ(testsupport::read_bytes(img, 0x1BE + 4, 1)[0], 0x0E);
}

}  // namespace
}  // namespace fattest
