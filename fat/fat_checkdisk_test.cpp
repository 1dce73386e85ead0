// The flat check disk on volumes made by mkfs.fat and filled by mtools,
// beside what fsck.fat -n says of them.
#include <functional>
#include <set>

#include "core/kxmem.h"
#include "fat/fat_boot.h"
#include "fat/fat_checkdisk.h"
#include "fat_ea_fixture.h"
#include "fat_test_disk.h"

namespace fattest {
namespace {

// Whole cylinders less 63 sectors: 2 give 32067 and 7 give 112392.
constexpr std::uint32_t Cylinders(std::uint32_t n) { return n * 16065 - 63; }

struct Found {
    std::uint32_t sector = 0, offset = 0;
};

// Public: the damage table reaches in from outside.
class CheckDisk : public FatTestDisk {
public:
    using FatTestDisk::Patch;
    using FatTestDisk::SetUp;
    // Filled by the check and reused by later checks in the same test; TearDown releases what is
    // still held.
    sFATVARS v{};
    FAT_STATS stats{};
    partition_info_tag* pi = nullptr;
    // Volume geometry, in sectors from the start of the volume, apart from fats, which is the
    // number of FAT copies.
    std::uint32_t firstRoot = 0, firstData = 0, spc = 0, reserved = 0, spf = 0, fats = 0;

    void TearDown() override {
        kxReleaseFatVars(&v);
        FatTestDisk::TearDown();
    }

    // Formats the volume, then reads the layout back from the boot sector, because the helpers
    // below patch by sector number and mkfs.fat chooses some of these values itself.
    void MakeVolume(int bits) {
        MakeDisk(Cylinders(bits == 12 ? 2 : 7), bits == 12 ? 0x01 : 0x06);
        ASSERT_EQ(MkfsFat({"-F", std::to_string(bits), "-s", bits == 12 ? "8" : "2"}).status, 0);
        Bytes b = Sector(0);
        spc = b[13];
        reserved = kxGetLe16(&b[14]);
        fats = b[16];
        spf = kxGetLe16(&b[22]);
        firstRoot = reserved + fats * spf;
        // The root directory has 32 bytes per entry, so 512 entries take 32 sectors.
        firstData = firstRoot + kxGetLe16(&b[17]) * 32 / 512;
    }

    fs::path Host(const std::string& name, std::size_t size) {
        fs::path p = tmp.path() / "host" / name;
        fs::create_directories(p.parent_path());
        testsupport::write_file(p, Bytes(size, 0x5A));
        return p;
    }
    // The host file is written anew under the same name each time; only the target and the size
    // differ.
    void Put(const std::string& target, std::size_t size) {
        auto r = Mtools({"mcopy", Host("f.bin", size).string(), target});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void Mkdir(const std::string& path) { ASSERT_EQ(Mtools({"mmd", path}).status, 0) << path; }

    // The short entry named `name11` in the directory starting at `sector`
    // (sectors: how many to search).
    Found Entry(const std::string& name11, std::uint32_t sector, std::uint32_t sectors) {
        for (std::uint32_t s = sector; s < sector + sectors; ++s) {
            Bytes b = Sector(s);
            // Long-name entries carry attribute 0x0F and are passed over. The name is compared as
            // stored, padded with spaces and without a dot.
            for (std::uint32_t o = 0; o < 512; o += 32)
                if (b[o + 11] != 0x0F && std::string(reinterpret_cast<char*>(&b[o]), 11) == name11) return {s, o};
        }
        ADD_FAILURE() << "no entry " << name11;
        return {};
    }
    // The root of a FAT12 or FAT16 volume is the fixed area between the last FAT copy and the
    // first data sector.
    Found RootEntry(const std::string& name11) { return Entry(name11, firstRoot, firstData - firstRoot); }
    // The extended-attribute file in the root: copied in by mtools under an
    // 8.3 name, then given its own, which has a space mtools would keep only
    // as a long name.
    void WithEaFile(const Bytes& ea) {
        testsupport::write_file(tmp.path() / "ea.bin", ea);
        ASSERT_EQ(Mtools({"mcopy", (tmp.path() / "ea.bin").string(), "::/EADATA.SF"}).status, 0);
        // "EADATA.SF" is stored as six letters, two spaces, "SF" and a space, which is the form to
        // look for.
        Found f = RootEntry("EADATA  SF ");
        // Only the 11 name bytes change, so the start cluster and size that mtools wrote stay
        // valid.
        Patch(f.sector, f.offset, Bytes{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'});
    }
    // Bytes 26 and 27 of an entry hold the first cluster, which is the whole number on FAT12 and
    // FAT16.
    std::uint16_t StartOf(Found f) { return kxGetLe16(&Sector(f.sector)[f.offset + 26]); }
    // Data clusters are numbered from 2, so with 2 sectors each cluster 5 starts 6 sectors into
    // the data area.
    std::uint32_t ClusterSector(std::uint32_t c) { return firstData + (c - 2) * spc; }
    void Put16(Found f, std::uint32_t at, std::uint16_t value) {
        Bytes b(2);
        kxPutLe16(b.data(), value);
        Patch(f.sector, f.offset + at, b);
    }
    // A 16-bit FAT entry in every copy.
    void SetFat(std::uint32_t c, std::uint16_t value) {
        Bytes b(2);
        kxPutLe16(b.data(), value);
        // Cluster 3000 lies at byte 6000 of the FAT, which is sector 11, offset 368. Writing each
        // copy alike keeps the copies equal, so the damage is the entry itself and not a mismatch.
        for (std::uint32_t k = 0; k < fats; ++k) Patch(reserved + k * spf + c * 2 / 512, c * 2 % 512, b);
    }

    // DIR\SUB points back at DIR.
    void LoopSubToDir() {
        std::uint16_t dir = StartOf(RootEntry("DIR        "));
        // Only the first cluster of DIR is searched, which is enough for the few entries these
        // tests put there.
        Put16(Entry("SUB        ", ClusterSector(dir), spc), 26, dir);
    }

    // Opens the partition on first use and keeps it, so a test may open it earlier to preload the
    // FAT, or check again after more patches. If it cannot be opened, -1 comes back beside the
    // recorded failure.
    int Check(std::uint32_t flags = 0, FAT_CHECK_CALLBACK cb = nullptr) {
        if (!pi) pi = Open();
        EXPECT_NE(pi, nullptr);
        return pi ? FatCheckDisk(pi, &v, &stats, flags, cb) : -1;
    }
    std::vector<int> Log() {
        std::vector<int> out;
        for (std::uint32_t i = 0; i < FatCheckLogCount(); ++i) out.push_back(FatCheckLogAt(i));
        return out;
    }
};

// "NAME: 3 files, 3/19905 clusters"
struct FsckTotals {
    // Starts at -1 so that output without a summary line cannot match a real count.
    long files = -1, used = -1, total = -1;
};
FsckTotals Totals(const std::string& out) {
    FsckTotals t;
    // Searches from the end, since the summary comes last. In the sample line the word before "
    // files, " gives 3, the 8 characters of that text are skipped to reach the used count, and the
    // total follows the slash.
    std::size_t at = out.rfind(" files, ");
    if (at == std::string::npos) return t;
    std::size_t start = out.rfind(' ', at - 1) + 1;
    t.files = std::stol(out.substr(start));
    std::size_t slash = out.find('/', at);
    t.used = std::stol(out.substr(at + 8));
    t.total = std::stol(out.substr(slash + 1));
    return t;
}

// The parameter is the number of bits in a FAT entry.
class CheckDiskOf : public CheckDisk, public ::testing::WithParamInterface<int> {};

// The tree mixes nested directories, long and short names, an empty file and a hidden one, so that
// each counter has something of its own to count.
TEST_P(CheckDiskOf, CleanVolumeAgreesWithTheTools) {
    MakeVolume(GetParam());
    Mkdir("::/DIR");
    Mkdir("::/DIR/Sub directory");
    Put("::/A.TXT", 1);
    Put("::/DIR/Long file name.txt", 5000);
    Put("::/DIR/Sub directory/B.BIN", 70000);
    Put("::/DIR/Sub directory/Another long one.bin", 0);
    Put("::/H.SYS", 1024);
    ASSERT_EQ(Mtools({"mattrib", "+h", "::/H.SYS"}).status, 0);
    auto fsck = Fsck(true);
    ASSERT_EQ(fsck.status, 0) << fsck.out;
    FsckTotals want = Totals(fsck.out);

    // The FAT is kept so that the test can see below that it was handed over; without the flag it
    // would be released.
    ASSERT_EQ(Check(FCD_KEEP_FAT), 0);
    EXPECT_EQ(Log(), std::vector<int>{});
    // fsck.fat gives one number for files and directories together: 4 plain files, 1 hidden file
    // and 2 directories make 7.
    EXPECT_EQ(stats.files + stats.hiddenFiles + stats.dirs, want.files);
    EXPECT_EQ(stats.usedClusters, want.used);
    EXPECT_EQ(stats.totalClusters, want.total);
    EXPECT_EQ(stats.dirs, 2u);
    EXPECT_EQ(stats.files, 4u);
    EXPECT_EQ(stats.hiddenFiles, 1u);
    // "Sub directory", "Long file name.txt" and "Another long one.bin" need long entries; the
    // upper-case 8.3 names do not.
    EXPECT_EQ(stats.longNames, 3u);
    EXPECT_EQ(stats.fileBytes, 1u + 5000 + 70000 + 0 + 1024);
    // In a sound volume each used cluster belongs to a file or a directory; the empty file adds
    // none.
    EXPECT_EQ(stats.fileClusters + stats.dirClusters, stats.usedClusters);
    EXPECT_EQ(stats.bytesPerClust, spc * 512);
    EXPECT_EQ(v.checkFlag, 1);
    EXPECT_NE(v.fat16, nullptr) << "kept for the caller";
    EXPECT_EQ(pi->fileEstimate, 6u) << "files and directories, hidden files not counted";
    EXPECT_EQ(pi->flags & PI_UNREADABLE, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bits, CheckDiskOf, ::testing::Values(12, 16));

// A plain function pointer is enough here, because the lambdas in the table capture nothing and
// reach the volume through their argument.
struct Damage {
    const char* what;
    void (*damage)(CheckDisk&);
    int code;
};
// Each row gets a fresh FAT16 volume with 1024-byte clusters, where ONE.BIN takes one cluster and
// TWO.BIN two. Offsets 11, 26 and 28 in an entry are the attributes, first cluster and size.
const Damage kDamage[] = {
        {"a 1-byte file with two clusters", [](CheckDisk& t) { t.Put16(t.RootEntry("TWO     BIN"), 28, 1); },
         FCD_ERR_SIZE},
        {"two files share a cluster",
         [](CheckDisk& t) { t.Put16(t.RootEntry("TWO     BIN"), 26, t.StartOf(t.RootEntry("ONE     BIN"))); },
         FCD_ERR_CROSS_LINK},
        {"a FAT entry 1", [](CheckDisk& t) { t.SetFat(t.StartOf(t.RootEntry("TWO     BIN")), 1); }, FCD_ERR_FAT_ENTRY},
        {"a used cluster in no chain", [](CheckDisk& t) { t.SetFat(3000, 0xFFFF); }, FCD_ERR_LOST},
        {"a chain that loops", [](CheckDisk& t) {
             std::uint16_t s = t.StartOf(t.RootEntry("TWO     BIN"));
             // Relies on TWO.BIN lying in two neighbouring clusters, as it does on a fresh volume.
             // Its second cluster then leads back to the first, which is found as a cluster used
             // twice.
             t.SetFat(s + 1, s);
         }, FCD_ERR_CROSS_LINK},
        {"a chain into a bad cluster", [](CheckDisk& t) {
             // 0xFFF7 is the FAT16 mark for a bad cluster, put where the end of the chain should
             // be.
             t.SetFat(t.StartOf(t.RootEntry("TWO     BIN")) + 1, 0xFFF7);
         }, FCD_ERR_CLUSTER},
        {"a start cluster past the volume", [](CheckDisk& t) { t.Put16(t.RootEntry("ONE     BIN"), 26, 0xFF00); },
         FCD_ERR_CLUSTER},
        {"volume and directory attributes", [](CheckDisk& t) {
             Found f = t.RootEntry("ONE     BIN");
             // 0x18 joins the volume label bit 0x08 and the directory bit 0x10, which exclude each
             // other.
             t.Patch(f.sector, f.offset + 11, Bytes{0x18});
         }, FCD_ERR_VOL_DIR},
        {"a subdirectory without its dot entry", [](CheckDisk& t) {
             // Overwrites the first byte of the directory's first cluster, which is the dot of its
             // "." entry.
             t.Patch(t.ClusterSector(t.StartOf(t.RootEntry("DIR        "))), 0, Bytes{'X'});
         }, FCD_ERR_SUBDIR},
        {"a subdirectory that is its own parent", [](CheckDisk& t) { t.LoopSubToDir(); }, FCD_ERR_CROSS_LINK},
};

// The parameter is an index into the damage table.
class CheckDiskDamage : public CheckDisk, public ::testing::WithParamInterface<std::size_t> {};

// Each damage beside fsck.fat's verdict; every one ends, none hangs.
TEST_P(CheckDiskDamage, GivesItsFinding) {
    const Damage& c = kDamage[GetParam()];
    SCOPED_TRACE(c.what);
    {
        MakeVolume(16);
        Put("::/ONE.BIN", 1000);
        Put("::/TWO.BIN", 2048);  // two clusters
        Mkdir("::/DIR");
        Mkdir("::/DIR/SUB");
        Put("::/DIR/SUB/IN.TXT", 10);
        c.damage(*this);
        EXPECT_NE(Fsck().status, 0) << "fsck.fat -n finds it too";
        EXPECT_EQ(Check(), c.code);
        // The first finding must be the expected one; further findings may follow it, as one
        // damage can cause several.
        EXPECT_EQ(Log().empty() ? 0 : Log()[0], c.code);
        EXPECT_NE(pi->flags & PI_UNREADABLE, 0u) << "marked damaged";
        // Without FCD_KEEP_FAT the check frees its FAT and cluster map, also when it ends with an
        // error.
        EXPECT_EQ(v.fat16, nullptr);
        EXPECT_EQ(v.clustMap, nullptr);
    }
}

// The range follows the size of the table, so a new row is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, CheckDiskDamage, ::testing::Range<std::size_t>(0, std::size(kDamage)));

TEST_F(CheckDisk, StopsAtFirstOrThirtiethFinding) {
    MakeVolume(16);
    Put("::/ONE.BIN", 10);
    // 0xFFFF ends a chain, so each of these clusters is a used chain of one that no entry names.
    // There must be more of them than the log can hold.
    for (std::uint16_t c = 3000; c < 3040; ++c) SetFat(c, 0xFFFF);  // 40 lost clusters
    EXPECT_EQ(Check(FCD_STOP_FIRST), FCD_ERR_LOST);
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_EQ(Check(), FCD_ERR_LOST);
    EXPECT_EQ(Log().size(), FCD_MAX_LOG);
}

// The callbacks are free functions that receive nothing of the test's, so the paths go here. Tests
// clear it before a walk whose paths they compare.
std::vector<std::string> gPaths;
int Record(u32, sFATVARS*, char* path, FAT_DIRENTRY*, u32*) {
    gPaths.push_back(path);
    return 0;
}
// Edits the entry in the walk's buffer and sets changed, which asks the walk to write it back.
int Rename(u32, sFATVARS*, char* path, FAT_DIRENTRY* e, u32* changed) {
    gPaths.push_back(path);
    if (std::string(path) == "\\DIR\\B.TXT") {
        e->name[0] = 'C';
        *changed = 1;
    }
    return 0;
}
// A result other than 0 ends the walk and becomes the result of the check.
int StopAtB(u32, sFATVARS*, char* path, FAT_DIRENTRY*, u32*) { return std::string(path) == "\\DIR\\B.TXT" ? 77 : 0; }

TEST_F(CheckDisk, CallbackSeesEveryEntryWithItsPath) {
    MakeVolume(16);
    Mkdir("::/DIR");
    Mkdir("::/DIR/Deeper one");
    Put("::/DIR/Deeper one/X.TXT", 5);
    Put("::/DIR/B.TXT", 5);
    Put("::/A.TXT", 5);
    pi = Open();
    ASSERT_NE(pi, nullptr);
    // FCD_PRELOADED below expects the FAT to be loaded already, so this must come before the first
    // walk.
    ASSERT_EQ(InitFatVarsAndFat(pi, &v), KX_OK);
    const u32 walk = FCD_PRELOADED | FCD_WALK_ONLY | FCD_CALLBACK | FCD_TRACE_ENTRIES | FCD_STOP_FIRST | FCD_TRACE_PATHS;

    gPaths.clear();
    ASSERT_EQ(Check(walk, Record), 0);
    // Mode 1: a directory's own entries before its subdirectories' contents.
    EXPECT_EQ(gPaths, (std::vector<std::string>{"\\DIR", "\\A.TXT", "\\DIR\\Deeper one", "\\DIR\\B.TXT",
                                                "\\DIR\\Deeper one\\X.TXT"}));
    gPaths.clear();
    EXPECT_EQ(Check(walk, StopAtB), 77);

    gPaths.clear();
    ASSERT_EQ(Check(walk | FCD_CALLBACK_MODE2, Rename), 0);
    // Mode 2 enters a directory right after its own entry. B.TXT shows its old name because Rename
    // records the path before it changes the entry.
    EXPECT_EQ(gPaths, (std::vector<std::string>{"\\DIR", "\\DIR\\Deeper one", "\\DIR\\Deeper one\\X.TXT",
                                                "\\DIR\\B.TXT", "\\A.TXT"}));
    EXPECT_NE(v.fat16, nullptr) << "the caller's";
    // mdir reads the volume independently, so finding C.TXT proves that the change reached the
    // disk.
    auto dir = Mtools({"mdir", "-b", "::/DIR"});
    EXPECT_NE(dir.out.find("C.TXT"), std::string::npos) << dir.out;
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(CheckDisk, WalkWithoutChainCheckNeverEntersAnAncestor) {
    MakeVolume(16);
    Mkdir("::/DIR");
    Mkdir("::/DIR/SUB");
    LoopSubToDir();
    pi = Open();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(InitFatVarsAndFat(pi, &v), KX_OK);
    gPaths.clear();
    // Following the chains would report this loop as a cross link. This walk has no cluster map to
    // rely on, so it must notice the ancestor itself and reports a subdirectory error.
    EXPECT_EQ(Check(FCD_PRELOADED | FCD_WALK_ONLY | FCD_CALLBACK | FCD_CALLBACK_MODE2, Record), FCD_ERR_SUBDIR);
    EXPECT_EQ(gPaths, std::vector<std::string>{"\\DIR"}) << "the looping entry is reported, not entered";
}

TEST_F(CheckDisk, DeepTreesEndWithAFinding) {
    MakeVolume(16);
    std::string path = "::";
    // The path grows before each call, so 36 nested directories are made, one inside the other.
    for (int i = 0; i < 36; ++i) Mkdir(path += "/D");
    // The volume itself is sound; the finding comes from a depth limit of the check disk alone.
    EXPECT_EQ(Fsck().status, 0);
    EXPECT_EQ(Check(), FCD_ERR_PATH);
    EXPECT_EQ(stats.dirs, 34u) << "33 levels below the root, and the entry that goes deeper";
}

TEST_F(CheckDisk, LongPathsEndWithAFinding) {
    MakeVolume(16);
    std::string path;
    const std::string name(200, 'n');
    // Each level adds 201 characters: 2, 203, 404, 605, 806. The loop therefore makes four
    // directories.
    for (path = "::"; path.size() < 700;) Mkdir(path += "/" + name);
    gPaths.clear();
    EXPECT_EQ(Check(FCD_CALLBACK, Record), FCD_ERR_PATH);
    // Strictly less, since the path buffer also needs room for the closing zero.
    for (const std::string& p : gPaths) EXPECT_LT(p.size(), FCD_PATH_SIZE);
}

TEST_F(CheckDisk, NoEaFileNoHandleCheck) {
    MakeVolume(16);
    Put("::/ONE.BIN", 10);
    // Offset 20 of an entry holds the extended-attribute handle on FAT12 and FAT16.
    Put16(RootEntry("ONE     BIN"), 20, 1);
    EXPECT_EQ(Check(FCD_CHECK_EAS), 0) << "no EA file: no handle is checked";
    EXPECT_EQ(stats.filesWithEa, 0u);
}

TEST_F(CheckDisk, ExtendedAttributeHandlesAgainstTheEaFile) {
    MakeVolume(16);
    // An EA file of one index cluster (1024 bytes) with handles 1 and 2 in use.
    Bytes ea(1024, 0xFF);
    ea[0] = 'E', ea[1] = 'D';
    // The word at 32 is the base for handles 0 to 127 and also gives the number of index clusters,
    // here 1.
    kxPutLe16(&ea[32], 1);
    // Handle h has its word at 512 + 2h, and 0xFFFF there means unused. Handles 1 and 2 get offset
    // 0, so both sets lie at cluster index 1, byte 1024, just past the end of the file.
    kxPutLe16(&ea[512 + 2], 0);
    kxPutLe16(&ea[512 + 4], 0);
    // A failed ASSERT in a helper leaves only the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(WithEaFile(ea));
    Put("::/ONE.BIN", 10);
    Put("::/TWO.BIN", 10);
    Put16(RootEntry("ONE     BIN"), 20, 1);
    EXPECT_EQ(Fsck().status, 0);
    Put16(RootEntry("TWO     BIN"), 20, 9);  // never allocated
    // The walk's findings are logged and the file's own check still runs;
    // what stops the check is that both sets lie past the file's one cluster.
    EXPECT_EQ(Check(FCD_CHECK_EAS), FCD_ERR_CLUSTER);
    // TWO.BIN names handle 9, which the table marks unused, and handle 2 is in use with no file
    // naming it.
    EXPECT_EQ(Log(), (std::vector<int>{FCD_ERR_EA_HANDLE, FCD_ERR_EA_LOST}));
    EXPECT_EQ(stats.filesWithEa, 2u);
    EXPECT_EQ(stats.eaFileSize, 1024u);

    // Now both handles in the table have their file, so the walk has nothing left to report.
    Put16(RootEntry("TWO     BIN"), 20, 2);
    EXPECT_EQ(Check(FCD_CHECK_EAS), FCD_ERR_CLUSTER);
    // The two findings of the run before are gone, so each check starts with an empty log.
    EXPECT_EQ(Log(), std::vector<int>{});
    EXPECT_NE(pi->flags & PI_UNREADABLE, 0u);
}

// damage may be empty, which leaves the file as built; a std::function can be tested for that.
struct EaFileCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    int code;
};
// In the last row the length field lies 26 bytes into the set at cluster index 2; 1500 plus those
// 26 bytes makes 1526, more than one 1024-byte cluster.
const EaFileCase kEaFileCases[] = {
    {"sound", nullptr, 0},
    {"set past the file's chain", [](Bytes& f) { f.resize(3 * 1024); }, FCD_ERR_CLUSTER},
    {"handle table points outside the file", [](Bytes& f) { kxPutLe16(&f[512 + 4], 30); }, FCD_ERR_CLUSTER},
    {"set needs more than it has", [](Bytes& f) { kxPutLe32(&f[2 * 1024 + 26], 1500); }, 2024},
};

class CheckDiskEaFile : public CheckDisk, public ::testing::WithParamInterface<std::size_t> {};

// The EA file's own header, table and sets after the walk has matched every
// handle; the FAT stays sound, so fsck.fat passes each one.
TEST_P(CheckDiskEaFile, CheckedAfterTheWalk) {
    const EaFileCase& c = kEaFileCases[GetParam()];
    SCOPED_TRACE(c.name);
    MakeVolume(16);
    EaSpec shape;
    // Must equal the volume's cluster size, 2 sectors of 512 bytes, as sets are addressed in
    // clusters.
    shape.clustBytes = 1024;
    shape.sets = {EaSoundList(1), EaSoundList(2)};
    Bytes ea = EaFile(shape);
    if (c.damage) c.damage(ea);
    ASSERT_NO_FATAL_FAILURE(WithEaFile(ea));
    Put("::/ONE.BIN", 10);
    Put("::/TWO.BIN", 10);
    Put16(RootEntry("ONE     BIN"), 20, 1);
    Put16(RootEntry("TWO     BIN"), 20, 2);
    EXPECT_EQ(Fsck().status, 0);
    EXPECT_EQ(Check(FCD_CHECK_EAS), c.code);
    // Trouble inside the EA file comes back as the result only and is not logged.
    EXPECT_EQ(Log(), std::vector<int>{}) << "the walk finds nothing";
    EXPECT_EQ(stats.filesWithEa, 2u);
    EXPECT_EQ(pi->flags & PI_UNREADABLE, c.code ? PI_UNREADABLE : 0u);
    EXPECT_EQ(Check(0), 0) << "without the EA flag the file is not looked at";
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckDiskEaFile, ::testing::Range<std::size_t>(0, std::size(kEaFileCases)));

TEST(LongNames, GatheredInCodePage850) {
    // "é1" in one part, for the short name "E1~1       ".
    const u8 shortName[11] = {'E', '1', '~', '1', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    FAT_DIRENTRY lfn{}, sfn{};
    u8* raw = reinterpret_cast<u8*>(&lfn);
    // 0xFF is the padding after a name's closing zero; the fields that matter are set afterwards.
    std::fill(raw, raw + 32, 0xFF);
    // 0x40 marks the last part and 1 is its number, so this single entry is the whole name.
    raw[0] = 0x41;
    raw[11] = FAT_ATTR_LFN;
    raw[12] = 0;
    raw[13] = LfnChksum(shortName);
    raw[26] = raw[27] = 0;
    const u16 chars[] = {0xE9, '1', 0};
    const int at[] = {1, 3, 5};
    for (int i = 0; i < 3; ++i) kxPutLe16(raw + at[i], chars[i]);
    std::copy(shortName, shortName + 11, sfn.name);
    sfn.attr = FAT_ATTR_ARCHIVE;

    ResetLfn();
    EXPECT_EQ(GatherLfn(&lfn), LFN_GATHERING);
    EXPECT_EQ(GatherLfn(&sfn), LFN_COMPLETE);
    // The literal is split because the 1 would otherwise be read as a further digit of the hex
    // escape.
    EXPECT_EQ(std::string(GatheredLfn()), "\x82" "1");

    sfn.name[0] = 'F';  // another short name: the checksum differs
    // The completed name is used up, so the long entry must be gathered again before the changed
    // short entry is tried.
    GatherLfn(&lfn);
    EXPECT_EQ(GatherLfn(&sfn), LFN_NONE);

    kxPutLe16(raw + 3, 0x263A);  // beyond Latin-1
    // One character outside Latin-1 drops the whole name at once, before any short entry is seen.
    EXPECT_EQ(GatherLfn(&lfn), LFN_NONE);
}

}  // namespace
}  // namespace fattest
