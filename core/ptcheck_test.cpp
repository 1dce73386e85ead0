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
    // The log is cut at each line feed and the carriage return dropped, so the results compare
    // with plain strings. A last line without a line feed is still taken, since the end then falls
    // back to the log size.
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
        // A continuation line has exactly two leading spaces. The third character tells it from a
        // partition row without letter and label, which begins with 14 blanks; the size test comes
        // first so that line[2] exists.
        bool more = line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ';
        if (head || (inFinding && more)) {
            out.push_back(line);
            inFinding = true;
        } else {
            // Any other line ends the finding, so an indented line further down is not mistaken
            // for its continuation.
            inFinding = false;
        }
    }
    return out;
}

// Lines must match in full, so a finding with a different sector number or a longer text does not
// count.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The code an unreadable disk keeps in its one record, or 0 when it was read.
KXRESULT UnreadableCode(const disk_info_tag* di) {
    // The flag decides first: without it the disk was read, whatever its records hold. With it the
    // code is taken from tableSector of the first record, and ~0u reports a flagged disk that
    // lacks such a record, a value none of the cases expects.
    if (!(di->flags & DI_TABLES_BAD)) return KX_OK;
    return di->firstPi && di->firstPi->fsKind == FS_UNREADABLE_DISK ? di->firstPi->tableSector : ~0u;
}

// The notes on an entry of an unknown type that is off every boundary.
std::vector<std::string> OffBoundaries(unsigned beginHead, unsigned beginSector, unsigned endHead, unsigned endSector) {
    // The expected values 254 and 63 are the last head and sector of a disk with 255 heads and 63
    // sectors, so this list fits that geometry alone. The order is that of the log: begin head,
    // begin sector, end head, end sector.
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
    // The defaults give 64 cylinders of 16 heads and 63 sectors, that is 64512 sectors; a case
    // overrides them where it needs cylinder 1023 passed or another track length.
    std::uint32_t cylinders = 64, heads = H, spt = S;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class Tables : public EngineTest, public ::testing::WithParamInterface<TableCase> {};

// Disk 0 is a sound system disk and disk 1 carries the table under test. The open must succeed
// even where disk 1 comes out unreadable, because that verdict is kept on the disk's own record.
// The case names the lines that must be there; further findings in the log do not fail it.
TEST_P(Tables, FindingsAndVerdict) {
    const TableCase& c = GetParam();
    Image sys = systemDisk();
    Image img(tmp.path() / disk(1), c.cylinders, c.heads, c.spt);
    // The tables are read during the open, so the image has to be complete before it.
    c.build(img);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    std::string log = InspectLogCapture(false);
    EXPECT_EQ(UnreadableCode(GetDi(1)), c.unreadable) << log;
    std::vector<std::string> found = Findings(log);
    for (const std::string& line : c.findings) EXPECT_TRUE(Contains(found, line)) << line << "\n" << log;
}

constexpr std::uint32_t C32 = 64 * 32;  // cylinder of a 64-head, 32-sector disk

// Table entries are type, start, count and an optional boot flag. With 16 heads and 63 sectors a
// cylinder C is 1008 sectors and a track S is 63. Several cases come in pairs: the same geometry
// is an error for a FAT type and a mere note for type 0x83, which shows that the type decides how
// strict the check is.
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
                      // This record is at 4096 and its link leads to 4096 + 4096 - 31 = 8161,
                      // where the next record is written.
                      img.table(2 * C32, {{0x83, 32, C32 - 32}, {0x05, 2 * C32 - 31, C32 + 31}}, 2 * C32, 2 * C32);
                      // The logical lies at 8161 + 63 = 8224, which is 4 * 2048 + 32 and so head
                      // 1, sector 1. One track after its record would be 8193, hence error 114 and
                      // no complaint about the begin address. Both it and its link end at 10240, a
                      // whole cylinder.
                      img.table(4 * C32 - 31, {{0x06, 63, C32 - 32}}, 4 * C32 - 31);
                  },
                  KX_ERR_PT_EPBR_DISTANCE, {"Error #114: Logical starting at 8224 is not one head away from EPBR."},
                  16, 64, 32},
        TableCase{"LogicalTwoTracksFromItsRecordOfAnUnknownTypeIsNoted",
                  [](Image& img) {
                      img.table(0, {{0x05, 2 * C, 8 * C}});
                      // The logical starts at 2016 + 126 = 2142 where 2079 is expected. That puts
                      // it on head 2, so the begin-head note appears along with the distance note.
                      img.table(2 * C, {{0x83, 2 * S, 2 * C - 2 * S}}, 2 * C);
                  },
                  KX_OK,
                  {"Info: Logical starting at 2142 is not one head away from EPBR.",
                   "Info: Partition didn't begin on head boundary."}},
        TableCase{"ChainTowardTheDiskStartIsError120",
                  [](Image& img) {
                      // In an extended record the logical's start counts from the record itself,
                      // the link's from the start of the extended partition. The chain here goes
                      // from 2C to 2C + 8C = 10C and then back to 2C + 4C = 6C. All three records
                      // lie inside the extended partition, so the backward step is what gets
                      // reported.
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
                      // Offset 0x1BE is the first table entry and byte 12 in it the low byte of
                      // the count. 3969 is 0x0F81, so two bytes are enough to change it, and the
                      // end address keeps the old value to disagree with.
                      img.poke(0, 0x1BE + 12, {0x7F, 0x0F});  // 3967 for 3969
                  },
                  KX_ERR_PT_COUNT,
                  {"Error #110: Number of sectors in partition is inconsistent.", "  ucSectors   = 3967"}},
        TableCase{"StartOffTheBeginAddressIsError116",
                  [](Image& img) {
                      img.table(0, {{0x06, S, 4 * C - S}});
                      // Byte 8 of the entry is the low byte of the start sector: 0x40 makes it 64
                      // while the begin address still stands for 63.
                      img.poke(0, 0x1BE + 8, {0x40});
                  },
                  KX_ERR_PT_START,
                  {"Error #116: Starting sector of partition is inconsistent.", "  ulStartSect = 64",
                   "  Begin C,H,S = 63"}},
        TableCase{"EmptyFat16EntryIsError104",
                  [](Image& img) {
                      img.table(0, {{0x06, S, 4 * C - S}});
                      // The count was 3969 and its upper two bytes are already zero, so clearing
                      // the lower two empties the entry.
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
                      // The logical runs from 2079 to 8C = 8064, the extended partition ends at 6C
                      // = 6048.
                      img.table(2 * C, {{0x83, S, 6 * C - S}}, 2 * C);
                  },
                  KX_ERR_PARTITIONS_OVERLAP,
                  {"Error #113: Logical starting at 2079 overlaps extended partition."}},
        TableCase{"RecordWithoutLogicalInsideTheChainIsAWarning",
                  [](Image& img) {
                      img.table(0, {{0x05, 2 * C, 10 * C}});
                      img.table(2 * C, {{0x83, S, 2 * C - S}, {0x05, 2 * C, 2 * C}}, 2 * C, 2 * C);
                      // The middle record holds a link and no logical. It sits at 4C = 4032, away
                      // from the start of the extended partition, where an empty record would pass
                      // without a warning.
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

// Two faults at once: the first partition ends at 4032 - 100 = 3932, off a cylinder, and the
// second starts at 3024, inside it. With "/IPE" both are still logged, yet the disk keeps its
// records instead of being replaced by a single unreadable one.
TEST_F(EngineTest, IgnoringTableErrorsKeepsTheRecords) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x07, S, 4 * C - S - 100}, {0x83, 3 * C, 3 * C}});
    args.push_back("/IPE");
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    disk_info_tag* di = GetDi(1);
    EXPECT_EQ(UnreadableCode(di), KX_OK);
    // No boot sector was written into the partition, so its record is expected as unformatted.
    EXPECT_EQ(ChainOf(di).front(), (Rec{S, 4 * C - S - 100, FS_UNFORMATTED}));
    std::vector<std::string> found = Findings(InspectLogCapture(false));
    EXPECT_TRUE(Contains(found, "Error #108: Partition didn't end on cylinder boundary."));
    EXPECT_TRUE(Contains(found, "Error #113: Primary partition starting at 3024 overlaps previous partition."));
    // A repair would have no room either: rounding 3932 up to 4032 would run over the partition at
    // 3024.
    EXPECT_TRUE(bridge.fixesAsked.empty());
}

// All four entries carry the active flag. The first is silent, the second brings the count to 2
// and a warning, the extended one logs its error and then the warning, the fourth warns again.
// None of this touches the verdict, so the check returns KX_OK.
TEST_F(EngineTest, ActivePartitionsOfTheSystemDisk) {
    Image sys = image(0, 32);
    sys.table(0, {{0x06, S, 4 * C - S, 0x80}, {0x83, 4 * C, 4 * C, 0x80}, {0x05, 8 * C, 8 * C, 0x80},
                  {0x83, 16 * C, 4 * C, 0x80}});
    sys.bootSector(S);
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    disk_info_tag* di = GetDi(0);
    ASSERT_TRUE(di->flags & DI_SYSTEM_DISK);
    // The check has already run during the open. Capturing afresh keeps those lines out, which the
    // comparison with the complete list below depends on.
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
    // 0x29 at offset 38 is the extended boot signature, which says that the serial number, the
    // label at 43 and the type name are present; the label is padded to 11 bytes.
    img.poke(4 * C + S, 38, {0x29});
    img.poke(4 * C + S, 43, {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    std::string log = InspectLogCapture(false);
    // The sizes are rounded to a tenth: 3024 sectors are 1.48 megabytes and print as 1.5, 3969
    // print as 1.9 and 4032 as 2.0. The logical names sector 4032, the record that holds its
    // entry, while the link has no table index and shows "None -".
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
    // 40 cylinders of 255 heads and 63 sectors, 642600 sectors, so every partition below ends well
    // inside the disk.
    testsupport::make_image(path, std::uint64_t{40} * 255 * 63 * 512);
    // The two logicals at 24576 and 67584 leave 2048 sectors before each for their records, at
    // 22528 and 65536. sfdisk works on the plain image file, so no partition table has to be
    // reread by the system.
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
    // The order is the first primary, the extended partition, the first logical, the link and the
    // second logical. The first one checks out as 2048 = 32 * 63 + 32, so head 32 and, counting
    // sectors from 1, sector 33. The third ends on head 20, sector 16, and the link begins on the
    // very next sector, 17.
    for (auto [bh, bs, eh, es] : {std::array<unsigned, 4>{32, 33, 102, 37}, {102, 38, 83, 9}, {135, 7, 20, 16},
                                  {20, 17, 192, 58}, {52, 49, 192, 58}}) {
        std::vector<std::string> notes = OffBoundaries(bh, bs, eh, es);
        expected.insert(expected.end(), notes.begin(), notes.end());
    }
    // The layout check runs again after the repair pass, which finds nothing
    // it may mend: no FAT volume is off a boundary.
    for (int pass = 0; pass < 2; ++pass) {
        // 24576 is 2048 sectors after its record at 22528 and not 63. Types 0x83 and 0x82 make
        // this a note, so the verdict stays the cylinder error.
        expected.push_back("Info: Logical starting at 24576 is not one head away from EPBR.");
        expected.push_back("Info: Logical starting at 67584 is not one head away from EPBR.");
    }
    EXPECT_EQ(Findings(log), expected) << log;
    // Rounding an end up also requires a start on a cylinder or one track into it, and 2048 %
    // 16065 is 2048.
    EXPECT_TRUE(bridge.fixesAsked.empty());
}

// ---- repairs ---------------------------------------------------------------

// One FAT volume whose entry the repair pass looks at, read with "IPE" so the
// pass runs on the records as read.
struct RepairCase {
    std::string name;
    std::uint32_t cylinders;
    std::uint8_t type;
    std::uint32_t start, count;      // the table entry
    int clusterSectors;              // of the FAT16 volume made over the entry
    int answer;                      // to every repair question
    // The number of questions matters too: an empty list means that the pass had to rule the
    // repair out without asking.
    std::vector<int> asked;          // repair questions in order
    std::uint32_t countAfter;        // of the entry on disk
    // This can stay below countAfter, since a partition may grow around a volume whose FAT has no
    // entries left for the new space.
    std::uint32_t totalAfter;        // of the volume's boot sector
    KXRESULT result;                 // of the pass
    // Runs once the image has its final size and before the engine opens it, for damage that must
    // be in place when the pass reads the FAT.
    std::function<void(const Image&)> spoil = nullptr;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class Repairs : public EngineTest, public ::testing::WithParamInterface<RepairCase> {};

// Runs the repair pass on one damaged entry and compares four things with the case: the result,
// the questions, the entry on disk and the total in the boot sector.
TEST_P(Repairs, EntryAndBootSector) {
    const RepairCase& c = GetParam();
    Image sys = systemDisk();
    // The volume may reach past the disk: make it on a longer image, then
    // cut the image back to the disk's size.
    Image img = image(1, std::max(c.cylinders, (c.start + c.count) / C + 1));
    img.table(0, {{c.type, c.start, c.count}});
    pttest::MakeFat(img.path(), c.start, c.count, 16, c.clusterSectors);
    // For the shrink cases this cuts off the tail of the volume: a partition from 2C to 44C is
    // made on 45 cylinders and left on a disk of 40.
    std::filesystem::resize_file(img.path(), std::uint64_t{c.cylinders} * C * 512);
    if (c.spoil) c.spoil(img);
    args.push_back("/IPE");
    ASSERT_EQ(open({fixed(0, sys), Disk{disk(1), std::to_string(c.cylinders) + ",16,63", "fixed", ""}}), KX_OK);
    // Taken after the open, so whatever differs later was written by the repair pass.
    std::vector<std::uint8_t> before = pttest::Snapshot(img.path());

    // More answers than a case uses, so a question too many would also be answered and then show
    // up in the list of those asked.
    for (std::size_t i = 0; i < 4; ++i) bridge.fixAnswers.push_back({c.answer, 0});
    // The pass ends with a new layout check, and that is what the result reports. A repair that
    // was declined or refused can thus return KX_OK where the layout check has nothing to object
    // to.
    EXPECT_EQ(kxFixPTErrors(GetDi(1), 0), c.result);
    std::vector<int> asked;
    for (const auto& f : bridge.fixesAsked) {
        asked.push_back(f.error.code);
        EXPECT_EQ(f.error.arg1, 2u) << "the disk number + 1";
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(pttest::Sfdisk(img.path()), (std::vector<SfPart>{{c.start, c.countAfter, c.type}}));
    std::uint32_t total = pttest::FatTotal(img.path(), c.start);
    EXPECT_EQ(total, c.totalAfter);
    // Where neither the entry nor the volume may change, no sector of the disk may differ. This
    // also covers the refused shrink: the boot sector is planned before the first write, so the
    // refusal leaves the entry as it was.
    if (c.countAfter == c.count && c.totalAfter == c.count) {
        EXPECT_EQ(pttest::ChangedSectors(before, pttest::Snapshot(img.path())), std::set<std::uint32_t>{});
    } else {
        // The volume must fit the partition it now has, and fsck must accept it within those
        // bounds.
        EXPECT_LE(total, c.countAfter);
        testsupport::RunResult fsck = pttest::FsckFat(img.path(), c.start, c.countAfter);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
    }
}

// The volume's last FAT entry marks a cluster in use.
void UseLastCluster(const Image& img, std::uint32_t start) {
    // Works from the volume's own boot sector, so it finds the last cluster whatever layout the
    // formatter chose.
    std::vector<std::uint8_t> bs = img.read(start);
    std::uint32_t reserved = kxGetLe16(bs.data() + 14), fatSize = kxGetLe16(bs.data() + 22);
    // A 16-bit total of zero means that the 32-bit one at offset 32 holds the size.
    std::uint32_t total = kxGetLe16(bs.data() + 19) ? kxGetLe16(bs.data() + 19) : kxGetLe32(bs.data() + 32);
    std::uint32_t system = reserved + 2 * fatSize + kxGetLe16(bs.data() + 17) * 32 / 512;
    // Cluster numbers begin at 2, so a volume of N clusters ends with cluster N + 1.
    std::uint32_t last = (total - system) / bs[13] + 1;
    // Both copies are changed alike to keep them equal. FAT16 entries take two bytes: cluster
    // 10000 would be byte 20000, that is sector 39 of the copy, offset 32.
    for (std::uint32_t copy = 0; copy < 2; ++copy)
        img.poke(start + reserved + copy * fatSize + last * 2 / 512, last * 2 % 512, {0xFF, 0xFF});
}

// Growing goes from 40C - 101 to 40C; with one-sector clusters the added 901 would need more
// entries than the FAT has, so just the partition grows. Shrinking ends a partition from 2C to 44C
// at cylinder 40, leaving 38C, unless the last cluster is in use, in which case nothing is asked.
// In the FAT12 case 5040 sectors would become 4032, below the 4085 clusters where FAT16 begins, so
// the repair is refused after a yes.
INSTANTIATE_TEST_SUITE_P(
    Checks, Repairs,
    ::testing::Values(
        // 0xDE is a FAT type outside the DOS cylinder rules, so only the
        // layout check sees its end off a cylinder.
        RepairCase{"GrowToTheCylinderGrowsTheVolume", 64, 0xDE, S, 40 * C - S - 101, 4, UI_FIX_YES,
                   {KX_FIX_END_CYLINDER}, 40 * C - S, 40 * C - S, KX_OK},
        RepairCase{"GrowPastWhatTheFatIndexesKeepsTheVolumeSize", 64, 0xDE, S, 40 * C - S - 901, 1, UI_FIX_YES,
                   {KX_FIX_END_CYLINDER}, 40 * C - S, 40 * C - S - 901, KX_OK},
        RepairCase{"DeclinedGrowChangesNothing", 64, 0xDE, S, 40 * C - S - 101, 4, UI_FIX_NONE,
                   {KX_FIX_END_CYLINDER}, 40 * C - S - 101, 40 * C - S - 101, KX_ERR_PT_END_CYLINDER},
        RepairCase{"ShrinkToTheDiskEnd", 40, 0x06, 2 * C, 42 * C, 4, UI_FIX_YES, {KX_FIX_END_PAST_DISK}, 38 * C,
                   38 * C, KX_OK},
        RepairCase{"ClusterInUsePastTheDiskEndForbidsTheShrink", 40, 0x06, 2 * C, 42 * C, 4, UI_FIX_YES, {}, 42 * C,
                   42 * C, KX_OK, [](const Image& img) { UseLastCluster(img, 2 * C); }},
        RepairCase{"ShrinkAcrossTheFat12LimitIsRefused", 8, 0x06, 4 * C, 5 * C, 1, UI_FIX_YES,
                   {KX_FIX_END_PAST_DISK}, 5 * C, 5 * C, KX_OK}),
    [](const ::testing::TestParamInfo<RepairCase>& p) { return p.param.name; });

// The whole path while a disk is read: the layout check finds the logical
// drive off its cylinder, the repair pass mends its entry and the link to
// it, and the disk reads as sound.
TEST_F(EngineTest, RepairedDiskIsRead) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x05, 2 * C, 18 * C}});
    // The link gives the second record 6C - 101 sectors from 4C on, so link and logical both end
    // at 10C - 101 and both have to move.
    img.table(2 * C, {{0x83, S, 2 * C - S}, {0x05, 2 * C, 6 * C - 101}}, 2 * C, 2 * C);
    img.table(4 * C, {{0xDE, S, 6 * C - S - 101}}, 4 * C);
    pttest::MakeFat(img.path(), 4 * C + S, 6 * C - S - 101, 16, 1);
    // One answer is enough because the link is extended along with its logical, without a question
    // of its own.
    bridge.fixAnswers.push_back({UI_FIX_YES, 0});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    EXPECT_EQ(bridge.fixesAsked.size(), 1u);
    disk_info_tag* di = GetDi(1);
    EXPECT_EQ(UnreadableCode(di), KX_OK) << InspectLogCapture(false);
    // sfdisk lists the logicals but not the links, so this proves the entry on disk. The link's
    // new size is looked up in the engine's records below.
    EXPECT_EQ(pttest::Sfdisk(img.path()),
              (std::vector<SfPart>{{2 * C, 18 * C, 0x05}, {2 * C + S, 2 * C - S, 0x83}, {4 * C + S, 6 * C - S, 0xDE}}));
    partition_info_tag* link = nullptr;
    for (partition_info_tag* p = di->firstPi; p; p = p->next)
        if (kxIsLink(p) && p->startSector == 4 * C) link = p;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->sectorCount, 6 * C);
}

// Rounding the last logical drive up must not carry it out of its extended
// partition.
TEST_F(EngineTest, RoundingStopsAtTheExtendedEnd) {
    // The extended partition ends at 10C - 50 = 10030 and the logical at 10C - 101 = 9979. The
    // next cylinder boundary is 10080, past the extended end, so there is no room to round up
    // although the disk goes on.
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x05, 2 * C, 8 * C - 50}});
    img.table(2 * C, {{0xDE, S, 8 * C - S - 101}}, 2 * C);
    pttest::MakeFat(img.path(), 2 * C + S, 8 * C - S - 101, 16, 1);
    args.push_back("/IPE");
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    std::vector<std::uint8_t> before = pttest::Snapshot(img.path());
    // Any question would be answered with yes and lead to a write, so the unchanged image proves
    // that the pass held back by itself.
    bridge.defaultFixChoice = UI_FIX_YES;
    // The result is not compared: the end stays off its cylinder, which the closing layout check
    // may still report.
    kxFixPTErrors(GetDi(1), 0);
    EXPECT_TRUE(bridge.fixesAsked.empty());
    EXPECT_EQ(pttest::ChangedSectors(before, pttest::Snapshot(img.path())), std::set<std::uint32_t>{});
}

TEST_F(EngineTest, EndPastTheDiskIsRefusedWith109) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x83, C, 3 * C}});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    // The first record is the free cylinder before the partition, so the partition itself comes
    // second; the assertion below confirms it.
    partition_info_tag* p = GetDi(1)->firstPi->next;
    ASSERT_EQ(p->startSector, C);
    // The disk has 64 cylinders. The bound is tested before anything is read or written, so the
    // call fails without touching the entry.
    EXPECT_EQ(kxFixPIEndSector(p, nullptr, 65 * C), KX_ERR_PT_END_PAST_DISK);
    EXPECT_EQ(CompleteDnPi(9, 0), KX_ERR_NO_DRIVE);
}

// ---- recovery of a recoverable FAT partition ------------------------------

// A FAT16 volume with a few files at [C, 40C), its entry already of the
// recoverable type; the markers and damage of each case go on top.
class Recovery : public EngineTest {
public:
    // 39 cylinders from cylinder 1 are 39312 sectors, ending at cylinder 40.
    static constexpr std::uint32_t kStart = C, kCount = 39 * C;
    Image sys = systemDisk();
    Image img = image(1, 64);
    std::uint32_t reserved = 0, fatSize = 0, rootSector = 0, clusters = 0;
    std::vector<std::uint8_t> fat, root;  // the sound FAT and root directory

    // The order matters: the volume is made and filled first, then its sound FAT and root
    // directory are saved, and the damage of a case comes after that. The saved bytes are what a
    // recovery has to bring back.
    void SetUp() override {
        EngineTest::SetUp();
        img.table(0, {{PT_TYPE_RECOVERABLE, kStart, kCount}});
        pttest::MakeFat(img.path(), kStart, kCount, 16, 4);
        std::filesystem::path file = tmp.path() / "file.txt";
        for (const char* name : {"::ONE.TXT", "::TWO.TXT", "::THREE.TXT"}) {
            // 3000 bytes take two clusters of 2048, so each file has a real chain for the FAT
            // comparison to lose or keep.
            testsupport::write_file(file, std::vector<std::uint8_t>(3000, static_cast<std::uint8_t>(name[2])));
            // mtools takes the byte offset of the volume after "@@", here 1008 * 512 = 516096. The
            // empty configuration keeps settings of the host out of the test.
            testsupport::RunResult r = testsupport::run(
                {"/usr/bin/env", "MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "mcopy", "-i",
                 img.path().string() + "@@" + std::to_string(kStart * 512), file.string(), name});
            ASSERT_EQ(r.status, 0) << r.out;
        }
        std::vector<std::uint8_t> bs = img.read(kStart);
        reserved = kxGetLe16(bs.data() + 14);
        fatSize = kxGetLe16(bs.data() + 22);
        // Two FAT copies are assumed here and in the cluster count, where 32 is the size of the
        // root directory in sectors: 512 entries of 32 bytes.
        rootSector = kStart + reserved + 2 * fatSize;
        clusters = (kCount - reserved - 2 * fatSize - 32) / 4;
        fat = Fat(0);
        root = testsupport::read_bytes(img.path(), std::uint64_t{rootSector} * 512, 32 * 512);
    }

    std::vector<std::uint8_t> Fat(std::uint32_t copy) const {
        return testsupport::read_bytes(img.path(), (std::uint64_t{kStart} + reserved + copy * fatSize) * 512,
                                       std::size_t{fatSize} * 512);
    }
    std::uint32_t FatSector(std::uint32_t copy) const { return kStart + reserved + copy * fatSize; }

    // The first FAT bytes of a marked copy: the marker and the former type.
    void Mark(std::uint32_t copy, std::uint8_t marker, std::uint8_t formerType = 0x06) const {
        // The marker must be below 8 to count as one. It replaces the media byte, and the recovery
        // has to write that byte back.
        img.poke(FatSector(copy), 0, {marker});
        img.poke(FatSector(copy), 2, {formerType});
    }
    // Entry 1 of a released copy: the type under all-ones upper bits.
    void Note(std::uint32_t copy, std::uint8_t formerType = 0x06) const {
        // Byte 0 keeps the media byte. A value below 8 there would be taken for a marker and the
        // entry would no longer count as a note.
        img.poke(FatSector(copy), 2, {formerType, 0xFF});
    }
    // The sound FAT with the note of type 0x06 in entry 1.
    std::vector<std::uint8_t> Noted() const {
        // Apart from entry 1 the FAT must come back byte for byte, so the expected value is made
        // from the saved one.
        std::vector<std::uint8_t> f = fat;
        f[2] = 0x06;
        f[3] = 0xFF;
        return f;
    }
    // Entries 2 and 3 become free and entry 4 points to cluster 0x3333, or 13107, past the fewer
    // than 9828 clusters of the volume. A recovery that keeps the wrong copy would carry this
    // damage into both.
    void Damage(std::uint32_t copy) const { img.poke(FatSector(copy), 4, {0x00, 0x00, 0x00, 0x00, 0x33, 0x33}); }

    // The root directory moved into the volume's last clusters, as a
    // cluster-size change leaves it, with "DYN_ROOT" in the fixed root.
    void MoveRootIntoChain() const {
        // The last cluster is clusters + 1, so the eight that end there begin at clusters - 6.
        // They must be free, as the files were written near the start of the volume.
        const std::uint32_t first = clusters + 2 - 8;  // 32 sectors in clusters of 4
        const std::uint32_t data = rootSector + 32;
        testsupport::write_bytes(img.path(), (std::uint64_t{data} + (first - 2) * 4) * 512, root);
        for (std::uint32_t copy = 0; copy < 2; ++copy)
            for (std::uint32_t c = first; c < first + 8; ++c) {
                // Each entry names the next cluster and the eighth ends the chain with 0xFFFF,
                // which stops the walk of the recovery.
                std::uint32_t next = c + 1 < first + 8 ? c + 1 : 0xFFFF;
                img.poke(FatSector(copy) + c * 2 / 512, c * 2 % 512,
                         {static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8)});
            }
        // The fixed root is cleared except for a single directory entry: attribute 0x10 at offset
        // 11 and the first cluster of the chain at 26. The files can then be found through the
        // chain alone, so getting the old root back proves that it was copied.
        std::vector<std::uint8_t> fixed(32 * 512, 0);
        std::memcpy(fixed.data(), "DYN_ROOT   ", 11);
        fixed[11] = 0x10;
        fixed[26] = static_cast<std::uint8_t>(first), fixed[27] = static_cast<std::uint8_t>(first >> 8);
        testsupport::write_bytes(img.path(), std::uint64_t{rootSector} * 512, fixed);
    }

    KXRESULT Open() { return open({fixed(0, sys), fixed(1, img)}); }
    // The second record again, after the free cylinder that precedes the volume.
    partition_info_tag* Volume() const { return GetDi(1)->firstPi->next; }
};

struct RecoveryCase {
    std::string name;
    std::function<void(const Recovery&)> spoil;
    int answer;
    bool asked;
    bool recovered;
    // A marked FAT keeps the note of the type for the engine's start, which
    // puts right what the interrupted step left between FAT and directories.
    bool noteLeft;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class Recoveries : public Recovery, public ::testing::WithParamInterface<RecoveryCase> {};

// The recovery runs inside the open, so the damage and the answer have to be ready before it. A
// case that must not recover then demands an untouched disk; the others are compared with the FAT
// and root directory saved in SetUp.
TEST_P(Recoveries, FatsTypeAndQuestions) {
    const RecoveryCase& c = GetParam();
    c.spoil(*this);
    std::vector<std::uint8_t> before = pttest::Snapshot(img.path());
    bridge.yesNoAnswers.push_back(c.answer);
    ASSERT_EQ(Open(), KX_OK);
    EXPECT_EQ(bridge.calls("YesNo").size(), c.asked ? 1u : 0u);
    if (c.asked) {
        EXPECT_EQ(bridge.calls("YesNo")[0].rfind("YesNo(876,1057,0,", 0), 0u) << bridge.calls("YesNo")[0];
    }
    // The closing message belongs to a completed recovery, so a refusal or an entry left alone
    // must not show it.
    EXPECT_EQ(bridge.calls("MessageBox").size(), c.recovered ? 1u : 0u);
    EXPECT_FALSE(gulKxFlags & KXF_FORCE_REBOOT) << "Windows NT needs no restart";
    if (!c.recovered) {
        // This includes the refused case: the question comes before the first write, so the
        // damaged copy is left exactly as it was.
        EXPECT_EQ(pttest::ChangedSectors(before, pttest::Snapshot(img.path())), std::set<std::uint32_t>{});
        EXPECT_EQ(Volume()->fsKind, FS_RECOVERABLE);
        return;
    }
    EXPECT_EQ(pttest::Sfdisk(img.path()), (std::vector<SfPart>{{kStart, kCount, 0x06}}));
    EXPECT_EQ(Volume()->type, 0x06);
    EXPECT_EQ(Volume()->fsKind, FS_FAT);
    // Both copies are compared with the same bytes, whichever was damaged, so a recovery that
    // repaired one and spoiled the other would fail.
    EXPECT_EQ(Fat(0), c.noteLeft ? Noted() : fat);
    EXPECT_EQ(Fat(1), c.noteLeft ? Noted() : fat);
    EXPECT_EQ(kxFatHasTypeNote(Volume()), c.noteLeft);
    // In the case with the moved root this checks the copy back into the fixed area; in the others
    // it shows that the root was left alone.
    EXPECT_EQ(testsupport::read_bytes(img.path(), std::uint64_t{rootSector} * 512, 32 * 512), root);
    testsupport::RunResult fsck = pttest::FsckFat(img.path(), kStart, kCount);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Recoveries,
    ::testing::Values(
        RecoveryCase{"LastCopyMarkedIsKept",
                     [](const Recovery& r) {
                         // With a single equal-FATs mark the last copy is kept, so the damage goes
                         // into copy 0 and has to be overwritten from copy 1.
                         r.Mark(1, 0x01);
                         r.Damage(0);
                     },
                     UI_ANSWER_OK, true, true, true},
        RecoveryCase{"FirstCopyIsKeptWhenBothAreMarked",
                     [](const Recovery& r) {
                         // Two such marks turn the choice around: copy 0 is kept and the damaged
                         // copy 1 is overwritten.
                         r.Mark(0, 0x01);
                         r.Mark(1, 0x01);
                         r.Damage(1);
                     },
                     UI_ANSWER_OK, true, true, true},
        RecoveryCase{"DynamicRootGoesBackToTheFixedRoot",
                     [](const Recovery& r) {
                         // Marker 0x02 stands for the moved root and lacks the bit that makes the
                         // copies equal. The chain is therefore written to both FATs, and the
                         // recovery has to free it in both for them to match the saved one.
                         r.MoveRootIntoChain();
                         r.Mark(1, 0x02);
                         r.Mark(0, 0x02);
                     },
                     UI_ANSWER_OK, true, true, true},
        // Hidden after the markers were released, or before they were
        // written: the FATs are whole, the note says what to give back.
        RecoveryCase{"ANoteAloneGivesTheTypeBack",
                     [](const Recovery& r) {
                         // Without a marker the note has served its purpose once the type is back,
                         // so this recovery clears it and the FAT must equal the saved one in
                         // full.
                         r.Note(0);
                         r.Note(1);
                     },
                     UI_ANSWER_OK, true, true, false},
        RecoveryCase{"UnmarkedFatsAskNothing", [](const Recovery&) {}, UI_ANSWER_OK, false, false, false},
        RecoveryCase{"RefusedRecoveryChangesNothing",
                     [](const Recovery& r) {
                         // The same damage as in the first case, so the answer alone makes the
                         // difference.
                         r.Mark(1, 0x01);
                         r.Damage(0);
                     },
                     UI_ANSWER_CANCEL, true, false, false},
        RecoveryCase{"FormerTypeThatIsNoFatTypeLeavesTheEntry", [](const Recovery& r) { r.Mark(1, 0x01, 0x00); },
                     UI_ANSWER_OK, false, false, false},
        RecoveryCase{"ClusterSizeZeroLeavesTheEntry",
                     [](const Recovery& r) {
                         r.Mark(1, 0x01);
                         // Offset 13 holds the sectors per cluster. The mark in the last copy
                         // would be enough to ask, but a boot sector that makes no sense has to
                         // end the attempt before that.
                         r.img.poke(Recovery::kStart, 13, {0});
                     },
                     UI_ANSWER_OK, false, false, false}),
    [](const ::testing::TestParamInfo<RecoveryCase>& p) { return p.param.name; });

// The note is cleared copy by copy after the type is back: a cut between
// the copies leaves it in the second alone, which the engine's start must
// still see to put the volume right.
TEST_F(Recovery, ANoteLeftInTheSecondCopyAloneIsSeen) {
    // The entry already has its FAT type, so the volume is read as FAT. Copy 0 has an ordinary
    // entry 1, and looking at that copy alone would miss the note.
    img.table(0, {{0x06, kStart, kCount}});
    Note(1);
    ASSERT_EQ(Open(), KX_OK);
    EXPECT_EQ(Volume()->fsKind, FS_FAT);
    EXPECT_TRUE(kxFatHasTypeNote(Volume()));
}

// FAT12 keeps the type in entry 1, which begins in the upper half of byte 1:
// what a protected update of a FAT12 volume leaves is read from there.
TEST_F(EngineTest, AMarkedFat12VolumeGetsItsTypeBack) {
    Image sys = systemDisk();
    Image img = image(1, 16);
    img.table(0, {{PT_TYPE_RECOVERABLE, C, 8 * C}});
    pttest::MakeFat(img.path(), C, 8 * C, 12, 4);
    std::vector<std::uint8_t> bs = img.read(C);
    // Offsets 14 and 22 hold the reserved sectors and the size of one FAT, which lead to the first
    // sector of each copy.
    const std::uint32_t fat0 = C + kxGetLe16(bs.data() + 14), fatSize = kxGetLe16(bs.data() + 22);
    // Entry 0 the marker 0x001, entry 1 the type 0x001, in both copies.
    for (std::uint32_t copy = 0; copy < 2; ++copy) img.poke(fat0 + copy * fatSize, 0, {0x01, 0x10, 0x00});
    bridge.yesNoAnswers.push_back(UI_ANSWER_OK);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    // The bytes 01 10 00 give entry 1 as 0x10 >> 4 with the low half of the third byte above it,
    // so 0x001, and that type must be in the table again.
    EXPECT_EQ(pttest::Sfdisk(img.path()), (std::vector<SfPart>{{C, 8 * C, 0x01}}));
    // The media byte back; the type as a note until the engine's start.
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        std::vector<std::uint8_t> first = img.read(fat0 + copy * fatSize);
        // The type 0x01 as a note: its low half goes into the upper half of byte 1, giving 0x1F,
        // and its high half under 0xF0. Read as 12-bit entries this is 0xFF8 and 0xF01.
        EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 3), (std::vector<std::uint8_t>{0xF8, 0x1F, 0xF0}))
            << copy;
    }
    testsupport::RunResult fsck = pttest::FsckFat(img.path(), C, 8 * C);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// ---- boot sectors ----------------------------------------------------------

std::string Row(int n, const std::string& label, const std::string& value) {
    // The number takes two places and the label is padded to 28, so the value starts in column 32.
    // The line break belongs to the row, so a value that is only the beginning of the printed one
    // does not match.
    char b[128];
    std::snprintf(b, sizeof b, "%2d  %-28s%s\r\n", n, label.c_str(), value.c_str());
    return b;
}

struct BootCase {
    std::string name;
    std::uint8_t type;
    int bits, clusterSectors;
    std::uint32_t sectors;
    // Contains a question mark where the drive letter goes; the test fills it in once the letter
    // is known.
    std::string header;
    std::vector<std::string> rows;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class BootSectors : public EngineTest, public ::testing::WithParamInterface<BootCase> {};

// Makes a volume of each FAT size and expects its boot sector to be printed with the heading first
// and the listed rows somewhere below it.
TEST_P(BootSectors, PrintedFieldByField) {
    const BootCase& c = GetParam();
    Image sys = systemDisk();
    Image img = image(1, 80);
    img.table(0, {{c.type, C, c.sectors}});
    pttest::MakeFat(img.path(), C, c.sectors, c.bits, c.clusterSectors);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    partition_info_tag* p = GetDi(1)->firstPi->next;
    ASSERT_EQ(p->startSector, C);
    EXPECT_EQ(p->serialNumber, 0x1234ABCDu);
    // Drops what the open logged, because the heading is expected at the very start of the
    // captured text.
    InspectLogCapture(true);
    ASSERT_EQ(PrintBootSect(p), KX_OK);
    std::string log = InspectLogCapture(false);
    const std::string rule(76, '=');
    // The letter is the system's to give; the header shows whichever it is.
    std::string header = c.header;
    // Each header has a single question mark, so the search finds the place of the letter.
    header[header.find('?')] = p->driveLetter;
    EXPECT_EQ(log.rfind("\r\n" + rule + "\r\n" + header + "\r\n" + rule + "\r\n", 0), 0u) << log;
    for (const std::string& row : c.rows) EXPECT_NE(log.find(row), std::string::npos) << row << "\n" << log;
}

// The partition starts at sector 1008, which is 0x3F0 and also the number of hidden sectors. 40320
// sectors fit the 16-bit total, so the big total is 0; the 79632 of the FAT32 volume do not, and
// there the old fields for root entries, total and FAT size are zero. FAT32 has more fields before
// the serial number, hence the higher row numbers.
INSTANTIATE_TEST_SUITE_P(
    Probes, BootSectors,
    ::testing::Values(
        BootCase{"Fat12", 0x01, 12, 4, 8 * C,
                 "Boot Sector for drive ?:  (Drive 1, Starting Sector 0x3F0, Type: FAT)",
                 {Row(1, "Jump Instruction", "EB 3C 90"), Row(2, "OEM Name", "mkfs.fat"),
                  Row(3, "Bytes per Sector", "512"), Row(4, "Sectors per Cluster", "4"),
                  Row(6, "Number of FATs", "2"), Row(8, "Total Sectors", "8064"), Row(9, "Media Descriptor", "0xF8"),
                  Row(11, "Sectors per Track", "63"), Row(12, "Number of Heads", "16"),
                  Row(13, "Hidden Sectors", "1008"), Row(17, "Extended Boot Signature", "0x29  BS_FAT"),
                  Row(18, "Serial Number", "1234-ABCD"), Row(19, "Volume Name", "VOLUME     "),
                  Row(20, "File System Type", "FAT12   "), Row(21, "Boot Signature", "0xAA55")}},
        BootCase{"Fat16", 0x06, 16, 4, 40 * C,
                 "Boot Sector for drive ?:  (Drive 1, Starting Sector 0x3F0, Type: FAT)",
                 {Row(7, "Root Directory Entries", "512"), Row(8, "Total Sectors", "40320"),
                  Row(14, "Big Total Sectors", "0"), Row(20, "File System Type", "FAT16   ")}},
        BootCase{"Fat32", 0x0B, 32, 1, 79 * C,
                 "Boot Sector for drive ?:  (Drive 1, Starting Sector 0x3F0, Type: FAT32)",
                 {Row(7, "Reserved (Root Entries)", "0"), Row(8, "Reserved (Total Sectors)", "0"),
                  Row(10, "Sectors per FAT", "0"), Row(14, "Big Total Sectors", "79632"),
                  Row(16, "Extended Flags", "0x00"), Row(18, "First Cluster of Root", "2"),
                  Row(19, "FS Information Sector", "1"), Row(20, "Backup Boot Sector", "6"),
                  Row(21, "Reserved", "00 00 00 00 00 00 00 00 00 00 00 00"),
                  Row(24, "Extended Boot Signature", "0x29  BS_FAT"), Row(25, "Serial Number", "1234-ABCD"),
                  Row(26, "Volume Name", "VOLUME     "), Row(27, "File System Type", "FAT32   "),
                  Row(28, "Boot Signature", "0xAA55")}}),
    [](const ::testing::TestParamInfo<BootCase>& p) { return p.param.name; });

// The boot sector is built by hand with just the fields that are probed or printed. Everything
// else stays zero, which the rows for the unused bytes and the checksum rely on.
TEST_F(EngineTest, NtfsBootSectorIsProbedAndPrinted) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x07, C, 8 * C}});
    std::vector<std::uint8_t> s(512, 0);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    kxPutLe16(s.data() + 11, 512);
    s[13] = 8;
    // NTFS leaves the last sector of its partition out of the total, so 8064 sectors are given as
    // 8063.
    kxPutLe32(s.data() + 40, 8 * C - 1);
    // This and the mirror cluster at 56 are 64-bit fields; their upper halves are zero already.
    kxPutLe32(s.data() + 48, 4);
    kxPutLe32(s.data() + 56, 500);
    s[64] = 0xF6;  // 2^10 bytes per file record
    s[68] = 1;
    // The low half of the 64-bit serial number comes first. The record keeps just this half, while
    // the printed row shows all 16 digits with the high half in front.
    kxPutLe32(s.data() + 72, 0x89ABCDEF);
    kxPutLe32(s.data() + 76, 0x01234567);
    s[510] = 0x55, s[511] = 0xAA;
    img.write(C, s);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    partition_info_tag* p = GetDi(1)->firstPi->next;
    EXPECT_EQ(p->fsKind, FS_NTFS);
    EXPECT_EQ(p->serialNumber, 0x89ABCDEFu);
    InspectLogCapture(true);
    ASSERT_EQ(PrintBootSect(p), KX_OK);
    std::string log = InspectLogCapture(false);
    for (const std::string& row :
         {std::string("(Drive 1, Starting Sector 0x3F0, Type: NTFS)\r\n"),
          Row(2, "OEM Name", "NTFS    "), Row(4, "Sectors per Cluster", "8"), Row(15, "Unused", "00 00 00 00"),
          Row(16, "Total Sectors", "8063"), Row(17, "MFT Start Cluster", "4"), Row(18, "MFT Mirror Start Cluster", "500"),
          Row(19, "Clusters per File Record", "-10"), Row(20, "Clusters per Index Block", "1"),
          Row(21, "Serial Number", "0123456789ABCDEF"), Row(22, "Checksum", "0x00000000"),
          Row(23, "Boot Signature", "0xAA55")})
        EXPECT_NE(log.find(row), std::string::npos) << row << "\n" << log;
}

// Covers the ways to a boot sector in turn: the backup of a FAT32 volume, the active partition
// when no record is given, a partition of an unknown kind, and no system disk at all.
TEST_F(EngineTest, BootSectorReads) {
    Image sys = systemDisk();
    Image img = image(1, 80);
    img.table(0, {{0x0B, C, 69 * C}, {0x83, 75 * C, C}});
    // At one sector per cluster, 69552 sectors leave more than the 65525 clusters that FAT32
    // begins with, even after the FATs are taken off.
    pttest::MakeFat(img.path(), C, 69 * C, 32, 1);
    // The FAT32 boot sector cannot be read; its backup six sectors on can.
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}, "disk1.read." + std::to_string(C) + " = 23\n"), KX_OK);
    std::vector<std::uint8_t> buf(512);
    partition_info_tag* fat32 = GetDi(1)->firstPi->next;
    // The volume must still be known as FAT32 although its first sector fails to read, or the
    // backup would not be tried.
    ASSERT_TRUE(fat32 && fat32->fsKind == FS_FAT32) << InspectLogCapture(false);
    win32::OutputDebugStringCapture(true);
    EXPECT_EQ(ReadBootSect(fat32, buf.data()), KX_OK);
    // Compared with the image itself, so the bytes must come from sector C + 6 and not from a
    // buffer left over from the open.
    EXPECT_EQ(buf, img.read(C + 6));
    std::string trace = win32::OutputDebugStringCapture(false);
    EXPECT_NE(trace.find("\nReading the backup boot record (sector 6) of FAT32 volume."), std::string::npos) << trace;

    // No record: the active partition of the disk with the system partition.
    EXPECT_EQ(ReadBootSect(nullptr, buf.data()), KX_OK);
    // The active partition of the system disk starts one track in, at sector 63.
    EXPECT_EQ(buf, sys.read(S));
    // The gap from cylinder 70 to 75 has a free record of its own, which has to be passed to reach
    // the second partition.
    partition_info_tag* other = fat32->next;
    while (other && other->fsKind == FS_FREE) other = other->next;
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ReadBootSect(other, buf.data()), KX_ERR_UNKNOWN_FS);
    EXPECT_EQ(PrintBootSect(other), KX_ERR_UNKNOWN_FS);
    // Without the flag no disk counts as the system disk, so the call that succeeded above now has
    // nothing to read from.
    GetDi(0)->flags &= ~DI_SYSTEM_DISK;
    EXPECT_EQ(ReadBootSect(nullptr, buf.data()), KX_ERR_UNKNOWN_FS);
}

}  // namespace
}  // namespace kxtest
