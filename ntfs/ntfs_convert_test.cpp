// The FAT to NTFS conversion, judged by other implementations: mkfs.fat and
// mtools make and fill the FAT volume and say what it holds; ntfs-3g's
// tools read the NTFS volume afterwards, and our own check looks at it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ntfs_convert_fixture.h"

namespace ntfstest {
namespace {

TEST_F(Convert, EveryFileKeepsItsNamesTimesAndDataInPlace) {
    MakeFat(kSectors);
    Put("/small.txt", Pattern(100, 1), "1999-12-31 23:59:58");
    Put("/UPPER.TXT", Pattern(3000, 2));
    Put("/MixedCase.Txt", Pattern(2048, 3));
    Put("/A file with a rather long name.text", Pattern(5000, 4), "2010-06-15 12:30:00");
    Put("/empty.dat", {});
    // Fragmented: the hole a deleted file leaves is taken first.
    Put("/one.bin", Pattern(20000, 5));
    Put("/two.bin", Pattern(20000, 6));
    Put("/three.bin", Pattern(20000, 7));
    MtoolsOk({"mdel", "::/two.bin"});
    Put("/fragmented.bin", Pattern(70000, 8));
    // Deep folders.
    std::string deep;
    for (int level = 1; level <= 9; ++level) {
        deep += "/Level " + std::to_string(level) + " folder";
        MtoolsOk({"mmd", "::" + deep});
    }
    Put(deep + "/bottom.txt", Pattern(777, 9));
    // A folder of many entries: its index takes several buffers and a level above them.
    MtoolsOk({"mmd", "::/Many"});
    fs::path many = tmp.path() / "many";
    fs::create_directory(many);
    std::vector<std::string> copy{"mcopy", "-m"};
    for (int i = 0; i < 160; ++i) {
        fs::path f = many / ("entry number " + Padded(i) + " of a folder with many.txt");
        testsupport::write_file(f, Pattern(100 + i, 100 + i));
        copy.push_back(f.string());
    }
    copy.push_back("::/Many/");
    MtoolsOk(copy);
    MtoolsOk({"mattrib", "+r", "+h", "::/small.txt"});

    std::map<std::string, Bytes> before = FatFiles();
    ASSERT_EQ(before.size(), 169u);
    std::set<std::string> listing = FatListing();
    ASSERT_EQ(listing.size(), 179u);
    FAT_TREE fat;
    NTFS_CONVERT_REPORT report;
    ASSERT_EQ(Converted(&report, &fat), KX_OK) << report.why;
    EXPECT_EQ(pi->fsKind, FS_NTFS);
    EXPECT_EQ(report.files, 169u);
    EXPECT_EQ(report.directories, 10u);

    ToolOk({"ntfsfix", "-n", part.string()});
    std::string error;
    EXPECT_EQ(testsupport::ntfs_tree(part.string(), &error), before) << error;
    std::string label = ToolOk({"ntfslabel", "-f", part.string()});
    EXPECT_EQ(label, "CONVTEST\n");
    EXPECT_EQ(NtfsListing(), listing);
    CheckClean();

    // Each file's data lies where the FAT volume kept it.
    for (const FAT_NODE& n : fat.nodes) {
        if (n.dir || n.data.empty()) continue;
        std::string path;
        for (const FAT_NODE* k = &n; k != &fat.nodes[0]; k = &fat.nodes[k->parent]) {
            const std::u16string& name = k->longName.empty() ? k->shortName : k->longName;
            path = "\\" + std::string(name.begin(), name.end()) + path;
        }
        std::vector<FAT_EXTENT> runs = NtfsRuns(path);
        ASSERT_EQ(runs.size(), n.data.size()) << path;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].first, n.data[i].first) << path;
            EXPECT_EQ(runs[i].count, n.data[i].count) << path;
        }
    }
}

TEST_F(Convert, AFat12VolumeToo) {
    MakeFat(kSectors, "12", "16");
    Put("/Twelve bit table.txt", Pattern(20000, 1));
    MtoolsOk({"mmd", "::/SUB"});
    Put("/SUB/INNER.BIN", Pattern(100000, 2));
    NTFS_CONVERT_REPORT report;
    ASSERT_NO_FATAL_FAILURE(ConvertAndCompare(&report));
    CheckClean();
}

// FAT32: the root is a chain of its own and start clusters above 65535 take
// the entry's high word.
TEST_F(Convert, AFat32VolumeToo) {
    constexpr std::uint32_t kFat32Sectors = 16065 * 5 - 63;
    MakeFat(kFat32Sectors, "32", "1");
    Put("/FILLER.BIN", Pattern(34u << 20, 1));
    Put("/Beyond the sixteen-bit clusters.bin", Pattern(300000, 2));
    MtoolsOk({"mdel", "::/FILLER.BIN"});
    // Enough entries for a root of several clusters.
    for (int i = 0; i < 40; ++i) Put("/root file " + Padded(i) + " with a long name.txt", Pattern(700 + i, 10 + i));
    MtoolsOk({"mmd", "::/Sub folder"});
    Put("/Sub folder/inner.bin", Pattern(100000, 3));
    NTFS_CONVERT_REPORT report;
    ASSERT_NO_FATAL_FAILURE(ConvertAndCompare(&report));
    EXPECT_EQ(report.files, 42u);
    EXPECT_EQ(ToolOk({"ntfslabel", "-f", part.string()}), "CONVTEST\n");
    // The table's type is set by CONVERT.EXE, after the conversion.
    pi->type = 0x07;
    CheckClean();
}

// File data where NTFS keeps fixed structures (its boot sectors 0-15, the
// backup boot sector in the last) is moved to free clusters in the FAT
// volume first; then the conversion goes on as ever.
struct InTheWayCase {
    const char* name;
    std::function<void(Convert&)> make;
    bool low, last;  // where FAT data lay before
};

void PrintTo(const InTheWayCase& c, std::ostream* os) { *os << c.name; }

class ConvertInTheWay : public Convert, public ::testing::WithParamInterface<InTheWayCase> {};

TEST_P(ConvertInTheWay, IsMovedFirst) {
    GetParam().make(*this);
    FAT_TREE fat;
    NTFS_CONVERT_REPORT report;
    ASSERT_NO_FATAL_FAILURE(ConvertAndCompare(&report, &fat));
    bool low = false;
    for (std::uint32_t s = 1; s < 16; ++s) low = low || fat.sectors[s] == FAT_SECT_DATA;
    EXPECT_EQ(low, GetParam().low) << "the case does not make what it says";
    EXPECT_EQ(fat.sectors.back() != FAT_SECT_FREE, GetParam().last) << "the case does not make what it says";
    CheckClean();
}

// FAT16 of one-sector clusters over the whole partition (mkfs.fat keeps to
// whole tracks): the last cluster ends in the last sector.
void LastSectorFile(Convert& t) {
    t.MakeFat(kSectors, "16", "1", {"-g", "255/63"});
    t.Put("/KEEP.TXT", Pattern(5000, 9));
    t.Fill("/FILLER.BIN", 3 * 512);
    t.Put("/The end of the volume.bin", Pattern(3 * 512, 10));
    t.MtoolsOk({"mdel", "::/FILLER.BIN"});
}

void LastSectorFolder(Convert& t) {
    t.MakeFat(kSectors, "16", "1", {"-g", "255/63"});
    t.Put("/KEEP.TXT", Pattern(5000, 9));
    t.Fill("/FILLER.BIN", 512);
    t.MtoolsOk({"mmd", "::/Last folder"});
    t.MtoolsOk({"mdel", "::/FILLER.BIN"});
    t.Put("/Last folder/inside.txt", Pattern(400, 11));
}

// FAT12 of one FAT, a root of one sector and three reserved, unaligned: data from
// sector 10, and 1999 clusters of eight sectors end in the last.
void LowAndLastSectors(Convert& t) {
    t.MakeFat(16065 - 63, "12", "8", {"-a", "-f", "1", "-r", "16", "-R", "3", "-g", "255/63"});
    t.Put("/first.bin", Pattern(6000, 12));
    t.MtoolsOk({"mmd", "::/SUB"});
    t.Put("/SUB/second.bin", Pattern(9000, 13));
    t.Fill("/FILLER.BIN", 4096);
    t.Put("/LAST.BIN", Pattern(4096, 14));
    t.MtoolsOk({"mdel", "::/FILLER.BIN"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertInTheWay,
                         ::testing::Values(InTheWayCase{"FileDataInTheLastSector", LastSectorFile, false, true},
                                           InTheWayCase{"AFolderInTheLastSector", LastSectorFolder, false, true},
                                           InTheWayCase{"FileDataInBothPlaces", LowAndLastSectors, true, true}),
                         [](const ::testing::TestParamInfo<InTheWayCase>& i) { return std::string(i.param.name); });

// A conversion that fails while it builds (here the free half of the disk
// refuses writes) has written only free sectors: the FAT volume is whole,
// every file as it was.
TEST_F(Convert, AFailureWhileBuildingLeavesTheFatVolumeWhole) {
    MakeFat(kSectors);
    MtoolsOk({"mmd", "::/Folder"});
    for (int i = 0; i < 20; ++i) Put("/Folder/file number " + Padded(i), Pattern(300 + i, i));
    Put("/KEEP.TXT", Pattern(5000, 9));
    std::map<std::string, Bytes> before = FatFiles();
    const std::string faults = "disk1.write." + std::to_string(PART_START + kSectors / 2) + "-" +
                               std::to_string(PART_START + kSectors - 2) + " = 29\n";
    NTFS_CONVERT_REPORT report;
    EXPECT_NE(Converted(&report, nullptr, faults), KX_OK);
    EXPECT_FALSE(report.why.empty());
    EXPECT_EQ(pi->fsKind, FS_FAT);
    ToolOk({"fsck.fat", "-n", part.string()});
    EXPECT_EQ(FatFiles(), before);
}

// Names up to the longest FAT allows: records that cannot hold them beside
// an index root or a data attribute keep them in an extension record.
TEST_F(Convert, LongestNamesGoToExtensionRecords) {
    MakeFat(kSectors);
    const std::string folder = "/" + std::string(255, 'n');
    MtoolsOk({"mmd", "::" + folder});
    fs::path many = tmp.path() / "many";
    fs::create_directory(many);
    std::vector<std::string> copy{"mcopy", "-m"};
    for (int i = 0; i < 60; ++i) {
        fs::path f = many / ("a file in the folder of the long name, number " + Padded(i));
        testsupport::write_file(f, Pattern(300 + i, i));
        copy.push_back(f.string());
    }
    copy.push_back("::" + folder + "/");
    MtoolsOk(copy);
    // A folder of a few entries, with a long name itself, inside it.
    const std::string inner = folder + "/" + std::string(180, 'i');
    MtoolsOk({"mmd", "::" + inner});
    Put(inner + "/inner.txt", Pattern(900, 61));
    // Files: a long name alone and one with data in many pieces.
    Put("/" + std::string(255, 'f'), Pattern(7000, 62));
    for (int i = 0; i < 12; ++i) Put("/GAP" + std::to_string(i) + ".BIN", Pattern(2048, 70 + i));
    for (int i = 0; i < 12; i += 2) MtoolsOk({"mdel", "::/GAP" + std::to_string(i) + ".BIN"});
    Put("/" + std::string(250, 'p') + ".bin", Pattern(2048 * 8, 63));
    // Just under and over the room for the names beside an index.
    for (int length : {170, 180, 190}) MtoolsOk({"mmd", "::/" + std::string(static_cast<std::size_t>(length), 'd')});
    NTFS_CONVERT_REPORT report;
    ASSERT_NO_FATAL_FAILURE(ConvertAndCompare(&report));
    CheckClean();
}

// A volume the conversion refuses is left as it was, to the byte.
struct Refusal {
    const char* name;
    std::function<void(Convert&)> make;
    int code;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ConvertRefusal : public Convert, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConvertRefusal, ChangesNothing) {
    MakeFat(kSectors);
    Put("/KEEP.TXT", Pattern(5000, 9));
    GetParam().make(*this);
    const Bytes before = testsupport::read_file(part);
    NTFS_CONVERT_REPORT report;
    EXPECT_EQ(Converted(&report), GetParam().code) << report.neededSectors << " needed, " << report.freeSectors << " free";
    EXPECT_FALSE(report.why.empty());
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->fsKind, FS_FAT);
    EXPECT_TRUE(testsupport::read_file(part) == before) << "the volume changed";
}

void ShareACluster(Convert& t) {
    t.Put("/A.BIN", Pattern(3000, 2));
    t.Put("/B.BIN", Pattern(3000, 3));
    std::size_t a = t.RootEntry("A       BIN"), other = t.RootEntry("B       BIN");
    Bytes b = testsupport::read_file(t.part);
    b[other + 26] = b[a + 26], b[other + 27] = b[a + 27];
    testsupport::write_file(t.part, b);
}

// Data in the last sector, and no room to move it to.
void FullToTheLastSector(Convert& t) {
    t.MakeFat(kSectors, "16", "1", {"-g", "255/63"});
    t.Put("/KEEP.TXT", Pattern(5000, 9));
    t.Fill("/FILLER.BIN", 512);
    t.Put("/END.BIN", Pattern(512, 10));
}

void LongerThanItsChain(Convert& t) {
    t.Put("/SHORT.TXT", Pattern(100, 4));
    std::size_t e = t.RootEntry("SHORT   TXT");
    Bytes b = testsupport::read_file(t.part);
    b[e + 29] = 0x40;  // 16 KB more than its one cluster
    testsupport::write_file(t.part, b);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertRefusal,
    ::testing::Values(
        Refusal{"TooLittleFreeSpace",
                [](Convert& disk) { disk.Put("/FULL.BIN", Pattern((kSectors - 200) * 512ull - 400 * 1024, 1)); },
                CONVERT_NO_ROOM},
        Refusal{"TwoFilesShareACluster", ShareACluster, CONVERT_DAMAGED},
        Refusal{"NoRoomToMoveTheLastSector", FullToTheLastSector, CONVERT_NO_ROOM},
        Refusal{"AFileLongerThanItsChain", LongerThanItsChain, CONVERT_DAMAGED}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ntfstest
