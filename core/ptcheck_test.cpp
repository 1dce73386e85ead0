// Partition-table checks on simulated disks: the findings the inspection log
// holds, the disks they make unreadable, the repairs offered through the
// bridge, the recovery of recoverable FAT partitions, and the boot-sector
// probes.
#include <array>
#include <cstring>
#include <functional>

#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "core/tablecheck.h"
#include "kxtest_engine.h"
#include "pttest_support.h"

namespace kxtest {
namespace {

using pttest::SfPart;

// The finding lines of the inspection log (errors, warnings, notes and their
// continuation lines), in order.
std::vector<std::string> Findings(const std::string& log) {
    std::vector<std::string> out;
    std::size_t at = 0;
    bool inFinding = false;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        bool head = line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0 || line.rfind("Info", 0) == 0;
        bool more = line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ';
        if (head || (inFinding && more)) {
            out.push_back(line);
            inFinding = true;
        } else {
            inFinding = false;
        }
    }
    return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The code an unreadable disk keeps in its one record, or 0 when it was read.
KXRESULT UnreadableCode(const disk_info_tag* di) {
    if (!(di->flags & DI_TABLES_BAD)) return KX_OK;
    return di->firstPi && di->firstPi->fsKind == FS_UNREADABLE_DISK ? di->firstPi->tableSector : ~0u;
}

// The notes on an entry of an unknown type that is off every boundary.
std::vector<std::string> OffBoundaries(unsigned beginHead, unsigned beginSector, unsigned endHead, unsigned endSector) {
    return {"Info: Partition didn't begin on head boundary.",
            "  ucBeginHead expected to be 0 or 1, not " + std::to_string(beginHead) + ".",
            "Info: Partition didn't begin on head boundary.",
            "  ucBeginSector expected to be 1, not " + std::to_string(beginSector) + ".",
            "Info: Partition didn't end on cylinder boundary.",
            "  ucEndHead expected to be 254, not " + std::to_string(endHead) + ".",
            "Info: Partition didn't end on cylinder boundary.",
            "  ucEndSector expected to be 63, not " + std::to_string(endSector) + "."};
}

// ---- entries and layouts -------------------------------------------------

struct TableCase {
    std::string name;
    std::function<void(Image&)> build;
    KXRESULT unreadable;                    // 0: the disk is read
    std::vector<std::string> findings;      // lines the log must hold
    std::uint32_t cylinders = 64, heads = H, spt = S;
};

class Tables : public EngineTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(Tables, FindingsAndVerdict) {
    const TableCase& c = GetParam();
    Image sys = systemDisk();
    Image img(tmp.path() / disk(1), c.cylinders, c.heads, c.spt);
    c.build(img);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    std::string log = InspectLogCapture(false);
    EXPECT_EQ(UnreadableCode(GetDi(1)), c.unreadable) << log;
    std::vector<std::string> found = Findings(log);
    for (const std::string& line : c.findings) EXPECT_TRUE(Contains(found, line)) << line << "\n" << log;
}

constexpr std::uint32_t C32 = 64 * 32;  // cylinder of a 64-head, 32-sector disk

INSTANTIATE_TEST_SUITE_P(
    Checks, Tables,
    ::testing::Values(
        TableCase{"BeginHeadTwoOfAnUnknownTypeIsNoted",
                  [](Image& img) { img.table(0, {{0x83, C + 2 * S, 3 * C - 2 * S}}); }, KX_OK,
                  {"Info: Partition didn't begin on head boundary.", "  ucBeginHead expected to be 0 or 1, not 2."}},
        TableCase{"BeginHeadTwoOfFat16IsAnError",
                  [](Image& img) { img.table(0, {{0x06, C + 2 * S, 3 * C - 2 * S}}); }, KX_ERR_PT_BEGIN_HEAD,
                  {"Error #105: Partition didn't begin on head boundary."}},
        TableCase{"EndPlaceholderPastCylinder1023IsAccepted",
                  [](Image& img) { img.table(0, {{0x06, 1000 * C, 100 * C}}); }, KX_OK,
                  {"Info: End C,H,S values were large drive placeholders.", "  Actual values are:"}, 1100},
        TableCase{"LogicalTwoTracksFromItsRecordIsError114",
                  [](Image& img) {
                      // The second record sits 31 sectors before a cylinder so
                      // that its logical still begins on head 1, sector 1.
                      img.table(0, {{0x05, 2 * C32, 3 * C32}});
                      img.table(2 * C32, {{0x83, 32, C32 - 32}, {0x05, 2 * C32 - 31, C32 + 31}}, 2 * C32, 2 * C32);
                      img.table(4 * C32 - 31, {{0x06, 63, C32 - 32}}, 4 * C32 - 31);
                  },
                  KX_ERR_PT_EPBR_DISTANCE, {"Error #114: Logical starting at 8224 is not one head away from EPBR."},
                  16, 64, 32},
        TableCase{"LogicalTwoTracksFromItsRecordOfAnUnknownTypeIsNoted",
                  [](Image& img) {
                      img.table(0, {{0x05, 2 * C, 8 * C}});
                      img.table(2 * C, {{0x83, 2 * S, 2 * C - 2 * S}}, 2 * C);
                  },
                  KX_OK,
                  {"Info: Logical starting at 2142 is not one head away from EPBR.",
                   "Info: Partition didn't begin on head boundary."}},
        TableCase{"ChainTowardTheDiskStartIsError120",
                  [](Image& img) {
                      img.table(0, {{0x05, 2 * C, 18 * C}});
                      img.table(2 * C, {{0x83, S, 2 * C - S}, {0x05, 8 * C, 2 * C}}, 2 * C, 2 * C);
                      img.table(10 * C, {{0x83, S, 2 * C - S}, {0x05, 4 * C, 2 * C}}, 10 * C, 2 * C);
                      img.table(6 * C, {{0x83, S, 2 * C - S}}, 6 * C);
                  },
                  KX_ERR_PT_BACKWARD_CHAIN,
                  {"Error #120: Logical Drive chain extends toward start of drive.",
                   "  This is incompatible with DOS FDISK.", "  Linux fdisk is one source of this problem."}},
        TableCase{"CountOffTheEndAddressIsError110",
                  [](Image& img) {
                      img.table(0, {{0x06, S, 4 * C - S}});
                      img.poke(0, 0x1BE + 12, {0x7F, 0x0F});  // 3967 for 3969
                  },
                  KX_ERR_PT_COUNT,
                  {"Error #110: Number of sectors in partition is inconsistent.", "  ucSectors   = 3967"}},
        TableCase{"StartOffTheBeginAddressIsError116",
                  [](Image& img) {
                      img.table(0, {{0x06, S, 4 * C - S}});
                      img.poke(0, 0x1BE + 8, {0x40});
                  },
                  KX_ERR_PT_START,
                  {"Error #116: Starting sector of partition is inconsistent.", "  ulStartSect = 64",
                   "  Begin C,H,S = 63"}},
        TableCase{"EmptyFat16EntryIsError104",
                  [](Image& img) {
                      img.table(0, {{0x06, S, 4 * C - S}});
                      img.poke(0, 0x1BE + 12, {0, 0});
                  },
                  KX_ERR_NO_SECTORS, {"Error #104: This partition unexpectedly contains no sectors."}},
        TableCase{"OddBootFlagIsOnlyAWarning",
                  [](Image& img) { img.table(0, {{0x83, C, 3 * C, 0x01}}); }, KX_OK,
                  {"Warning: Partition boot flag expected to be 0x00 or 0x80,"}},
        TableCase{"OverlappingPrimariesAreError113",
                  [](Image& img) { img.table(0, {{0x83, C, 3 * C}, {0x83, 3 * C, 3 * C}}); },
                  KX_ERR_PARTITIONS_OVERLAP,
                  {"Error #113: Primary partition starting at 3024 overlaps previous partition."}},
        TableCase{"LogicalPastTheExtendedEndIsError113",
                  [](Image& img) {
                      img.table(0, {{0x05, 2 * C, 4 * C}});
                      img.table(2 * C, {{0x83, S, 6 * C - S}}, 2 * C);
                  },
                  KX_ERR_PARTITIONS_OVERLAP,
                  {"Error #113: Logical starting at 2079 overlaps extended partition."}},
        TableCase{"RecordWithoutLogicalInsideTheChainIsAWarning",
                  [](Image& img) {
                      img.table(0, {{0x05, 2 * C, 10 * C}});
                      img.table(2 * C, {{0x83, S, 2 * C - S}, {0x05, 2 * C, 2 * C}}, 2 * C, 2 * C);
                      img.table(4 * C, {{0x05, 4 * C, 2 * C}}, 4 * C, 2 * C);
                      img.table(6 * C, {{0x83, S, 2 * C - S}}, 6 * C);
                  },
                  KX_OK, {"Warning: EPBR partition starting at 4032 is without logical partition."}},
        TableCase{"TableOutOfOrderIsNoted",
                  [](Image& img) { img.table(0, {{0x83, 4 * C, 2 * C}, {0x83, C, 2 * C}}); }, KX_OK,
                  {"Info: MBR Partition Table not in sequential order."}},
        TableCase{"NtfsOffACylinderMakesTheDiskUnreadable",
                  [](Image& img) { img.table(0, {{0x07, S, 4 * C - S - 100}}); }, KX_ERR_PT_END_CYLINDER,
                  {"Error #108: Partition didn't end on cylinder boundary."}}),
    [](const ::testing::TestParamInfo<TableCase>& p) { return p.param.name; });

TEST_F(EngineTest, IgnoringTableErrorsKeepsTheRecords) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x07, S, 4 * C - S - 100}, {0x83, 3 * C, 3 * C}});
    args.push_back("/IPE");
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    disk_info_tag* di = GetDi(1);
    EXPECT_EQ(UnreadableCode(di), KX_OK);
    EXPECT_EQ(ChainOf(di).front(), (Rec{S, 4 * C - S - 100, FS_UNFORMATTED}));
    std::vector<std::string> found = Findings(InspectLogCapture(false));
    EXPECT_TRUE(Contains(found, "Error #108: Partition didn't end on cylinder boundary."));
    EXPECT_TRUE(Contains(found, "Error #113: Primary partition starting at 3024 overlaps previous partition."));
    EXPECT_TRUE(bridge.fixesAsked.empty());
}

TEST_F(EngineTest, ActivePartitionsOfTheSystemDisk) {
    Image sys = image(0, 32);
    sys.table(0, {{0x06, S, 4 * C - S, 0x80}, {0x83, 4 * C, 4 * C, 0x80}, {0x05, 8 * C, 8 * C, 0x80},
                  {0x83, 16 * C, 4 * C, 0x80}});
    sys.bootSector(S);
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    disk_info_tag* di = GetDi(0);
    ASSERT_TRUE(di->flags & DI_SYSTEM_DISK);
    InspectLogCapture(true);
    EXPECT_EQ(kxCheckPt2(di, 0), KX_OK);
    std::vector<std::string> found = Findings(InspectLogCapture(false));
    EXPECT_EQ(found, (std::vector<std::string>{"Warning: More than one partition is marked active.",
                                               "Error: Extended partition is marked active, which is illegal.",
                                               "Warning: More than one partition is marked active.",
                                               "Warning: More than one partition is marked active."}));
}

TEST_F(EngineTest, PartitionInformationRows) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x83, C, 3 * C}, {0x05, 4 * C, 8 * C}});
    img.table(4 * C, {{0x06, S, 4 * C - S}}, 4 * C);
    img.bootSector(4 * C + S);
    img.poke(4 * C + S, 38, {0x29});
    img.poke(4 * C + S, 43, {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    std::string log = InspectLogCapture(false);
    const char* rows[] = {
        "\r\nDisk 1:  31.5 Megabytes\r\n",
        "Letter:Label  Type            Status   Size MB Sector    #    Sector   Sectors\r\n",
        "              Linux Ext2      Pri          1.5         0 0      1008      3024\r\n",
        // Letters come after the tables are read: none is known yet.
        "*:DATA        FAT16B          Log          1.9      4032 0      4095      3969\r\n",
        "              EPBR            Log          2.0      None -      4032      4032\r\n",
    };
    for (const char* row : rows) EXPECT_NE(log.find(row), std::string::npos) << row << "\n" << log;
}

// Tables that sfdisk lays out itself: each extended boot record 2048 sectors
// before its partition, every boundary on 1 MiB.
TEST_F(EngineTest, SfdiskLayoutFindings) {
    std::filesystem::path path = tmp.path() / disk(1);
    testsupport::make_image(path, std::uint64_t{40} * 255 * 63 * 512);
    testsupport::RunResult made = testsupport::run(
        {"/bin/sh", "-c",
         "printf 'label: dos\\nstart=2048, size=20480, type=83\\nstart=22528, size=143360, type=5\\n"
         "start=24576, size=40960, type=83\\nstart=67584, size=40960, type=82\\n' | " +
             testsupport::sbin("sfdisk") + " --no-reread -q " + path.string()});
    ASSERT_EQ(made.status, 0) << made.out;
    Image sys = systemDisk();
    ASSERT_EQ(open({fixed(0, sys), Disk{disk(1), "auto", "fixed", ""}}), KX_OK);
    std::string log = InspectLogCapture(false);
    EXPECT_EQ(UnreadableCode(GetDi(1)), KX_ERR_PT_END_CYLINDER) << log;
    // Each entry as sfdisk addressed it at 255 heads, 63 sectors.
    std::vector<std::string> expected;
    for (auto [bh, bs, eh, es] : {std::array<unsigned, 4>{32, 33, 102, 37}, {102, 38, 83, 9}, {135, 7, 20, 16},
                                  {20, 17, 192, 58}, {52, 49, 192, 58}}) {
        std::vector<std::string> notes = OffBoundaries(bh, bs, eh, es);
        expected.insert(expected.end(), notes.begin(), notes.end());
    }
    // The layout check runs again after the repair pass, which finds nothing
    // it may mend: no FAT volume is off a boundary.
    for (int pass = 0; pass < 2; ++pass) {
        expected.push_back("Info: Logical starting at 24576 is not one head away from EPBR.");
        expected.push_back("Info: Logical starting at 67584 is not one head away from EPBR.");
    }
    EXPECT_EQ(Findings(log), expected) << log;
    EXPECT_TRUE(bridge.fixesAsked.empty());
}

}  // namespace
}  // namespace kxtest
