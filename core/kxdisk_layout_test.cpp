// The disk library over machines whose second disk holds the layout under
// test: the records it builds and the inspection-log lines it writes.
#include <csignal>
#include <functional>

#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

// The expected log gives 16 heads and 63 sectors per track, so a cylinder is 1008 sectors and END
// is 64 * 1008 = 64512. Expected free space that reaches the end of the disk is written as END
// less its start.
constexpr std::uint32_t CYLS = 64, END = CYLS * C;

// An NTFS-looking boot sector.
void NtfsBootSector(const Image& img, std::uint32_t sector) {
    // Bytes not set below stay zero, so the sector resembles NTFS only in its name, sector size,
    // serial number and signature.
    std::vector<std::uint8_t> s(512, 0);
    // The four trailing spaces matter: the name field is eight bytes, 3 to 10, and the sector size
    // follows directly at 11.
    std::string oem = "NTFS    ";
    std::copy(oem.begin(), oem.end(), s.begin() + 3);
    kxPutLe16(s.data() + 11, 512);
    // Offset 72 is the NTFS volume serial number; only its low four bytes are set.
    kxPutLe32(s.data() + 72, 0x12345678);
    s[510] = 0x55, s[511] = 0xAA;
    img.write(sector, s);
}

// MBR: FAT16 at track 1 over two cylinders, an extended partition of ten
// cylinders from cylinder 2; EBR 1 holds a logical of two cylinders and a link
// to EBR 2 at cylinder 4, which holds one of one cylinder.
void ExtendedChain(Image& img) {
    // The FAT16 partition covers sectors 63 to 2015, so the extended one follows it at 2016
    // without a gap. It ends at 12 * C, which leaves the rest of the disk as free space outside
    // it.
    img.table(0, {{0x06, S, 2 * C - S}, {0x05, 2 * C, 10 * C}});
    img.bootSector(S);
    // Starts in an extended boot record are relative, each kind to its own base. The logical's S
    // counts from this table, giving 2 * C + S; the link's 2 * C counts from the start of the
    // extended partition, giving 4 * C. Here both bases are 2 * C; in the second table they
    // differ.
    img.table(2 * C, {{0x06, S, 2 * C - S}, {0x05, 2 * C, C}}, 2 * C, 2 * C);
    img.bootSector(2 * C + S);
    img.table(4 * C, {{0x06, S, C - S}}, 4 * C);
    img.bootSector(4 * C + S);
}

// Records are expected in order of start sector, with the extended partition ahead of the boot
// record that shares its sector. An FS_EPBR record spans its table and the logical behind it: 2 *
// C sectors for the first, C for the second. Free space within the extended partition, 5 * C to 12
// * C, is a record apart from the free space after it.
const std::vector<Rec> kExtendedChainRecords = {
    {S, 2 * C - S, FS_FAT},
    {2 * C, 10 * C, FS_EXTENDED},
    {2 * C, 2 * C, FS_EPBR, true},
    {2 * C + S, 2 * C - S, FS_FAT, true},
    {4 * C, C, FS_EPBR, true},
    {4 * C + S, C - S, FS_FAT, true},
    {5 * C, 7 * C, FS_FREE, true},
    {12 * C, END - 12 * C, FS_FREE},
};

// One row of the table below. The defaults describe an open that succeeds without "IPE" and with
// no particular disk flags expected, so a row names the trailing fields only where it differs.
struct LayoutCase {
    std::string name;
    std::function<void(Image&)> build;
    std::vector<Rec> records;
    std::vector<std::string> log;  // lines the inspection log must hold
    KXRESULT result = KX_OK;
    bool ipe = false;
    u32 diskFlags = 0;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layouts : public EngineTest, public ::testing::WithParamInterface<LayoutCase> {};

// Opens a machine with a good system disk 0 and the case's layout on disk 1, then compares the
// code returned, the records, the disk flags and the log. Keeping disk 0 sound means a failure
// comes from the layout under test.
TEST_P(Layouts, RecordsAndLog) {
    const LayoutCase& c = GetParam();
    Image sys = systemDisk();
    Image img = image(1, CYLS);
    c.build(img);
    // The switch has to be in place before the open, since kxLibOpen reads it first and
    // LibOpenDisk passes it on to each disk.
    if (c.ipe) args.push_back("/IPE");
    EXPECT_EQ(open({fixed(0, sys), fixed(1, img)}), c.result);
    // The record is there even when the open fails: OpenOneDisk adds it to the chain before
    // reading the layout, and a failing open leaves it there until kxLibClose.
    disk_info_tag* di = GetDi(1);
    ASSERT_NE(di, nullptr);
    // After a failed open the chain may be partly built, so it is not compared.
    if (c.result == KX_OK) {
        EXPECT_EQ(ChainOf(di), c.records);
    }
    // Checks only that the expected bits are set. Further bits pass, and a case that leaves
    // diskFlags at 0 checks nothing here.
    EXPECT_EQ(di->flags & c.diskFlags, c.diskFlags);
    std::string log = InspectLogCapture(false);
    // Each line is searched for on its own, so neither the order of the lines nor extra lines in
    // the log make a case fail.
    for (const std::string& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Disk1, Layouts,
    ::testing::Values(
        LayoutCase{"PlainPrimariesWithGaps",
                   [](Image& img) {
                       // The entries leave gaps at 2 * C and 6 * C and after 10 * C, and each must
                       // come back as a free record. In the log, the third entry's 8 * C and 2 * C
                       // appear as 8064 and 2016.
                       img.table(0, {{0x06, S, 2 * C - S}, {0x83, 4 * C, 2 * C}, {0x07, 8 * C, 2 * C}});
                       img.bootSector(S);
                       // Type 07 is shared by HPFS and NTFS, so the partition also gets an NTFS
                       // boot sector to go with the FS_NTFS record expected.
                       NtfsBootSector(img, 8 * C);
                   },
                   {{S, 2 * C - S, FS_FAT},
                    {2 * C, 2 * C, FS_FREE},
                    {4 * C, 2 * C, FS_LINUX_OTHER},
                    {6 * C, 2 * C, FS_FREE},
                    {8 * C, 2 * C, FS_NTFS},
                    {10 * C, END - 10 * C, FS_FREE}},
                   {"\r\n=====================================================================\r\nDisk 1:  64 Cylinders, "
                    "16 Heads, 63 Sectors/Track.\r\n",
                    "Sector    # Boot  Cyl Head Sect FS  Cyl Head Sect      Sect     Sects\r\n",
                    "        0 0 00      0    1    1 06    1   15   63        63      1953\r\n",
                    "        0 2 00      8    0    1 07    9   15   63      8064      2016\r\n"}},
        LayoutCase{"ExtendedChain", ExtendedChain, kExtendedChainRecords,
                   {"     2016 0 00      2    1    1 06    3   15   63      2079      1953\r\n",
                    "     2016 1 00      4    0    1 05    4   15   63      4032      1008\r\n"}},
        LayoutCase{"NoSignature", [](Image&) {}, {{0, END, FS_FREE}},
                   {"Info: No partition table present on this drive.\r\n"}},
        LayoutCase{"TwoExtendedEntriesFail",
                   [](Image& img) { img.table(0, {{0x06, S, 2 * C - S}, {0x05, 2 * C, 4 * C}, {0x05, 6 * C, 4 * C}}); },
                   {},
                   {"Error #100: Partition table contains two extended partitions.\r\n"},
                   KX_ERR_BAD_PART_TABLE},
        LayoutCase{"TwoExtendedEntriesWithIpeFollowTheFirst",
                   [](Image& img) {
                       // The same two extended entries as in the failing case above, but "IPE"
                       // lets the open go on. The error is still logged, and the second entry gets
                       // its own record from 6 * C to 10 * C.
                       img.table(0, {{0x06, S, 2 * C - S}, {0x05, 2 * C, 4 * C}, {0x05, 6 * C, 4 * C}});
                       img.bootSector(S);
                       // Only the first extended partition gets a table. No records are expected
                       // inside the second, which shows that its chain is not followed.
                       img.table(2 * C, {{0x06, S, 2 * C - S}}, 2 * C);
                       img.bootSector(2 * C + S);
                   },
                   {{S, 2 * C - S, FS_FAT},
                    {2 * C, 4 * C, FS_EXTENDED},
                    {2 * C, 2 * C, FS_EPBR, true},
                    {2 * C + S, 2 * C - S, FS_FAT, true},
                    {4 * C, 2 * C, FS_FREE, true},
                    {6 * C, 4 * C, FS_EXTENDED},
                    {10 * C, END - 10 * C, FS_FREE}},
                   {"Error #100: Partition table contains two extended partitions.\r\n"},
                   KX_OK,
                   true},
        LayoutCase{"TwoLinksInOneExtendedBootRecordFail",
                   [](Image& img) {
                       ExtendedChain(img);
                       // Replaces the first extended boot record with one holding two links, to 4
                       // * C and 5 * C on the disk. A chain can go on in only one direction, so
                       // without "IPE" this fails the open.
                       img.table(2 * C, {{0x06, S, 2 * C - S}, {0x05, 2 * C, C}, {0x05, 3 * C, C}}, 2 * C, 2 * C);
                   },
                   {},
                   {"Error #100: Partition table contains two EPBR chains.\r\n"},
                   KX_ERR_BAD_PART_TABLE},
        LayoutCase{"LinkToSectorWithoutTableKeepsWhatWasRead",
                   [](Image& img) {
                       ExtendedChain(img);
                       // Wipes the second extended boot record, signature included. The link to it
                       // still yields an FS_EPBR record, sized C by the link entry, but no logical
                       // follows. This is only a warning, so the open succeeds without "IPE".
                       img.write(4 * C, std::vector<std::uint8_t>(512, 0));
                   },
                   {{S, 2 * C - S, FS_FAT},
                    {2 * C, 10 * C, FS_EXTENDED},
                    {2 * C, 2 * C, FS_EPBR, true},
                    {2 * C + S, 2 * C - S, FS_FAT, true},
                    {4 * C, C, FS_EPBR, true},
                    {5 * C, 7 * C, FS_FREE, true},
                    {12 * C, END - 12 * C, FS_FREE}},
                   {"Warning: Logical drive chain points to sector without partition table.\r\n"}},
        LayoutCase{"CyclicChainEnds",
                   [](Image& img) {
                       ExtendedChain(img);
                       // A link start of 0 counts from the extended partition, so it leads to 2 *
                       // C = 2016, the first table again. That link leaves a second FS_EPBR record
                       // at 2 * C with its own length C, and the walk must stop there instead of
                       // running round forever.
                       img.table(4 * C, {{0x06, S, C - S}, {0x05, 0, C}}, 4 * C, 2 * C);
                   },
                   {{S, 2 * C - S, FS_FAT},
                    {2 * C, 10 * C, FS_EXTENDED},
                    {2 * C, 2 * C, FS_EPBR, true},
                    {2 * C, C, FS_EPBR, true},
                    {2 * C + S, 2 * C - S, FS_FAT, true},
                    {4 * C, C, FS_EPBR, true},
                    {4 * C + S, C - S, FS_FAT, true},
                    {5 * C, 7 * C, FS_FREE, true},
                    {12 * C, END - 12 * C, FS_FREE}},
                   {"Warning: Logical drive chain loops back to sector 2016; the chain ends there.\r\n"},
                   KX_OK,
                   true},  // a link back is also a table error
        LayoutCase{"LinkOutsideTheDiskEnds",
                   [](Image& img) {
                       ExtendedChain(img);
                       // The link leads to 2016 + 16777215 = 16779231, far past END at 64512. Its
                       // record is kept and, being ordered by start sector, comes after the free
                       // space at the end of the disk. The logical read before it stays, and the
                       // open succeeds without "IPE".
                       img.table(2 * C, {{0x06, S, 2 * C - S}, {0x05, 0x00FFFFFF, C}}, 2 * C, 2 * C);
                   },
                   {{S, 2 * C - S, FS_FAT},
                    {2 * C, 10 * C, FS_EXTENDED},
                    {2 * C, 2 * C, FS_EPBR, true},
                    {2 * C + S, 2 * C - S, FS_FAT, true},
                    {4 * C, 8 * C, FS_FREE, true},
                    {12 * C, END - 12 * C, FS_FREE},
                    {2 * C + 0x00FFFFFF, C, FS_EPBR, true}},
                   {"Warning: Logical drive chain points to sector 16779231, beyond the end of the drive.\r\n"}},
        LayoutCase{"LinkStartThatWrapsIsNotFollowed",
                   [](Image& img) {
                       ExtendedChain(img);
                       // Added in 32 bits, 2016 + 0xFFFFFF00 wraps to 1760, a sector inside the
                       // first partition that would look valid. The link must be judged by the sum
                       // before wrapping: it is reported as beyond the drive and, unlike the
                       // previous case, leaves no record.
                       img.table(2 * C, {{0x06, S, 2 * C - S}, {0x05, 0xFFFFFF00u, C}}, 2 * C, 2 * C);
                   },
                   {{S, 2 * C - S, FS_FAT},
                    {2 * C, 10 * C, FS_EXTENDED},
                    {2 * C, 2 * C, FS_EPBR, true},
                    {2 * C + S, 2 * C - S, FS_FAT, true},
                    {4 * C, 8 * C, FS_FREE, true},
                    {12 * C, END - 12 * C, FS_FREE}},
                   {"beyond the end of the drive.\r\n"},
                   KX_OK,
                   true},
        LayoutCase{"EzDriveKeepsTheRealTableInSector1",
                   [](Image& img) {
                       // Sector 0 holds just the overlay's entry over sectors 1 to 62, while the
                       // partitions are listed in sector 1. The records must come from sector 1,
                       // with starts counted from the device's sector 0, so nothing is shifted.
                       img.table(0, {{0x55, 1, 62}});
                       img.table(1, {{0x06, S, 2 * C - S}});
                       img.bootSector(S);
                       // These bytes in sector 2 and the table in sector 1 set this disk apart
                       // from the one in CorruptEzDriveEndsTheOpenWith87AndLogsError90, which has
                       // the 0x55 entry alone and is refused.
                       img.poke(2, 100, {'A', 'E', 'R', 'M', 'H'});
                       img.poke(2, 90, {0x01});
                   },
                   {{S, 2 * C - S, FS_FAT}, {2 * C, END - 2 * C, FS_FREE}},
                   {"EZ-Drive is installed on this drive.\r\n"},
                   KX_OK,
                   false,
                   DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1},
        LayoutCase{"DiskManagerShiftsBy63",
                   [](Image& img) {
                       img.table(0, {{0x54, 1, 62}});
                       // Bytes 2 and 3 form a little-endian offset, 0x0100 = 256, which is where
                       // the next line puts the signature word.
                       img.poke(0, 0, {0xEB, 0x00, 0x00, 0x01});  // signature offset 0x100
                       img.poke(0, 0x100, {0xAA, 0x55});
                       // The real table sits at device sector 63, and starts in it count from
                       // there. The partition is therefore recorded at S, while its boot sector
                       // lies at device sector 63 + 63 = 126.
                       img.table(S, {{0x06, S, 2 * C - S}});
                       img.bootSector(2 * S);
                   },
                   {{S, 2 * C - S, FS_FAT}, {2 * C, END - 2 * C, FS_FREE}},
                   {"Disk Manager is installed on this drive.\r\n"},
                   KX_OK,
                   false,
                   DI_DISKMGR | DI_DISKMGR_SHIFT},
        LayoutCase{"DiskManagerOffsetPast430IsNotDiskManager",
                   [](Image& img) {
                       img.table(0, {{0x06, S, 2 * C - S}});
                       img.bootSector(S);
                       // The bytes AF 01 read as 0x01AF = 431, one past the highest offset
                       // accepted. The word at that place does match, so only the limit keeps the
                       // disk from being taken for Disk Manager, and its table is read from sector
                       // 0 unshifted.
                       img.poke(0, 2, {0xAF, 0x01});  // 431
                       img.poke(0, 431, {0xAA, 0x55});
                   },
                   {{S, 2 * C - S, FS_FAT}, {2 * C, END - 2 * C, FS_FREE}},
                   {}}),
    [](const auto& tc) { return tc.param.name; });

// The table case with the same offset cannot show that flags are absent, because its comparison
// only looks for bits that should be set. This one requires all three Disk Manager flags to be
// clear.
TEST_F(EngineTest, DiskManagerWordAt431ReportsNoOverlay) {
    Image sys = systemDisk();
    Image img = image(1, CYLS);
    img.table(0, {{0x06, S, 2 * C - S}});
    img.poke(0, 2, {0xAF, 0x01});
    img.poke(0, 431, {0xAA, 0x55});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    EXPECT_EQ(GetDi(1)->flags & (DI_DISKMGR | DI_DISKMGR_SHIFT | DI_DISKMGR_REVERSED), 0u);
}

TEST_F(EngineTest, CorruptEzDriveEndsTheOpenWith87AndLogsError90) {
    Image sys = systemDisk();
    Image img = image(1, CYLS);
    // The overlay's entry stands alone: sectors 1 and 2 lack what the working EZ-Drive case writes
    // there.
    img.table(0, {{0x55, 1, 62}});
    EXPECT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_ERR_ENGINE_INIT);
    EXPECT_NE(InspectLogCapture(false).find("\r\nEZ-Drive is installed on drive 1, but is corrupt.\r\n"),
              std::string::npos);
    // Exactly one error may reach the display, and its argument is the number of the disk, counted
    // from 0.
    ASSERT_EQ(bridge.displayed.size(), 1u);
    EXPECT_EQ(bridge.displayed[0].code, 90);
    EXPECT_EQ(bridge.displayed[0].severity, 128u);
    EXPECT_EQ(bridge.displayed[0].arg1, 1u);
}

TEST_F(EngineTest, MoreThan255HeadsEndsWith128) {
    Image sys = systemDisk();
    Image img = image(1, CYLS);
    // The first value names the disk counting from 1, so 2 means disk 1, as the argument of the
    // displayed error confirms. The 256 heads are one more than the limit.
    args.push_back("/USG=2,64,256,63");
    EXPECT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_ERR_GEOMETRY);
    ASSERT_EQ(bridge.displayed.size(), 1u);
    EXPECT_EQ(bridge.displayed[0].code, 128);
    EXPECT_EQ(bridge.displayed[0].arg1, 1u);
}

TEST_F(EngineTest, GeometryOverrideAppliesToTheDiskItNames) {
    Image sys = systemDisk();
    // The tables were written for 16 heads: their checks are passed over.
    args.push_back("/IPE");
    // The leading 1 names disk 0, and the switch is given in lower case here to show that case
    // does not matter.
    args.push_back("/usg=1,1000,64,63");
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    disk_info_tag* di = GetDi(0);
    EXPECT_EQ(di->cylinders, 1000);
    EXPECT_EQ(di->heads, 64);
    EXPECT_EQ(di->sectorsPerTrack, 63);
    // The size follows the override, 1000 * 64 * 63 = 4032000 sectors, and not the geometry the
    // device reports.
    EXPECT_EQ(di->totalSectors, 1000u * 64 * 63);
    // This is always reckoned for 1024 full cylinders, 4128768 sectors, so on a disk of 1000
    // cylinders it is larger than totalSectors.
    EXPECT_EQ(di->sectorsBelow1024, 1024u * 64 * 63);
}

TEST_F(EngineTest, UnreadableMbrDoesNotHideTheDisksAfterIt) {
    Image sys = systemDisk();
    // Disk Manager moves the table to device sector 63, which cannot be read;
    // the overlay check itself reads sector 0 and passes.
    Image bad = image(1, CYLS);
    bad.table(0, {{0x54, 1, 62}});
    bad.poke(0, 2, {0x00, 0x01});
    bad.poke(0, 0x100, {0xAA, 0x55});
    Image good = image(2, CYLS);
    good.table(0, {{0x06, S, 2 * C - S}});
    good.bootSector(S);
    // The third argument scripts a fault: reading sector 63 of disk 1 fails with system error 23.
    // kxReadDiskLayout reports the MBR as unreadable, and OpenOneDisk logs that and returns KX_OK
    // so that disk 2 is still reached.
    ASSERT_EQ(open({fixed(0, sys), fixed(1, bad), fixed(2, good)}, "disk1.read.63 = 23\n"), KX_OK);
    ASSERT_NE(GetDi(1), nullptr);
    EXPECT_EQ(GetDi(1)->firstPi, nullptr) << "the disk stays without records";
    ASSERT_NE(GetDi(2), nullptr);
    EXPECT_EQ(ChainOf(GetDi(2)), (std::vector<Rec>{{S, 2 * C - S, FS_FAT}, {2 * C, END - 2 * C, FS_FREE}}));
    EXPECT_NE(InspectLogCapture(false).find("Error #45: The master boot record of disk 1 cannot be read."),
              std::string::npos);
}

// In contrast to the test above, the fault hits sector 0, which the overlay check needs. That is
// not treated as an unreadable MBR to be passed over: the whole open fails.
TEST_F(EngineTest, UnreadableSectorZeroFailsTheOverlayCheck) {
    Image sys = systemDisk();
    Image bad = image(1, CYLS);
    EXPECT_EQ(open({fixed(0, sys), fixed(1, bad)}, "disk1.read.0 = 23\n"), KX_ERR_BAD_PART_TABLE);
}

TEST_F(EngineTest, ReadErrorInTheChainEndsTheOpenUnlessIgnored) {
    Image sys = systemDisk();
    Image img = image(1, CYLS);
    ExtendedChain(img);
    // Sector 4032 is 4 * C, the second extended boot record, so the MBR and the first link of the
    // chain are read before the fault.
    EXPECT_EQ(open({fixed(0, sys), fixed(1, img)}, "disk1.read.4032 = 23\n"), KX_ERR_CRC);
    kxLibClose();
    opened = false;
    args.push_back("/IPE");
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}, "disk1.read.4032 = 23\n"), KX_OK);
    std::vector<Rec> chain = ChainOf(GetDi(1));
    // One record fewer than the eight of kExtendedChainRecords: the logical at 4 * C + S is known
    // only from the table that could not be read.
    EXPECT_EQ(chain.size(), 7u) << "the chain ends at the unreadable table";
    kxLibClose();
    opened = false;
    // A read fault (50) ends the open even with "IPE".
    EXPECT_EQ(open({fixed(0, sys), fixed(1, img)}, "disk1.read.4032 = 30\n"), KX_ERR_READ_FAULT);
}

// A removable drive is skipped without ending the enumeration. The disk behind it keeps the number
// of its device, 1, although it is first in the chain.
TEST_F(EngineTest, RemovableFirstDriveLeavesOneDiskNumberedOne) {
    Image removable = image(0, 8);
    Image sys = systemDisk(1);
    Disk r = fixed(0, removable);
    r.media = "removable";
    ASSERT_EQ(open({r, fixed(1, sys)}), KX_OK);
    ASSERT_NE(diFirst, nullptr);
    EXPECT_EQ(diFirst->diskNumber, 1);
    EXPECT_EQ(diFirst->next, nullptr);
    EXPECT_EQ(diFirst->biosDriveNumber, 0x81);  // the BIOS number the machine gives disk 1
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(false))
                  .find("\nLibOpenDisk: \\\\.\\PhysicalDrive0 is removable and a disk is present."),
              std::string::npos);
}

TEST_F(EngineTest, AbsentMediaIsPassedOver) {
    Image sys = systemDisk(1);
    // The device opens, but asking for its geometry fails as not ready. OpenOneDisk reports that
    // and goes on to the next number.
    Disk absent{"", "auto", "absent", ""};
    ASSERT_EQ(open({absent, fixed(1, sys)}), KX_OK);
    EXPECT_EQ(diFirst->diskNumber, 1);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(false))
                  .find("\nLibOpenDisk: \\\\.\\PhysicalDrive0 is removable and a disk is not present."),
              std::string::npos);
}

TEST_F(EngineTest, NoFirstDiskIsTheMappedSystemError) {
    Image sys = systemDisk(1);
    // A device that cannot be opened ends the enumeration, and only for disk 0 is that an error.
    // The system's code 2, file not found, is returned on top of KX_OS_ERROR_BASE, and the good
    // disk 1 is not tried.
    EXPECT_EQ(open({Disk{"", "", "none", ""}, fixed(1, sys)}), KX_OS_ERROR_BASE + 2);
}

TEST_F(EngineTest, OnlyWindowsNtIsAccepted) {
    Image sys = systemDisk();
    // The version line is written before the platform is judged, so it is in the debug output even
    // though the open is refused.
    EXPECT_EQ(open({fixed(0, sys)}, "", "version = 4.0.950\nplatform = win95\n"), KX_ERR_UNSUPPORTED_OS);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(false)).find("kxlib: OS Win32 4.0.950 Platform=1\n"),
              std::string::npos);
}

TEST_F(EngineTest, LibraryOpenStateAndRecordsOfTheSystemDisk) {
    Image sys = systemDisk();
    Image img = image(1, CYLS);
    ExtendedChain(img);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    EXPECT_TRUE(gulKxFlags & KXF_OPEN);
    disk_info_tag* d0 = GetDi(0);
    partition_info_tag* c = d0->firstPi;
    EXPECT_EQ(c->driveLetter, 'C');
    EXPECT_TRUE(c->flags & PI_LETTER_KNOWN);
    EXPECT_TRUE(c->flags & PI_SYSTEM);
    EXPECT_TRUE(c->flags & PI_ACTIVE);
    EXPECT_TRUE(d0->flags & DI_SYSTEM_DISK);
    EXPECT_EQ(d0->biosDriveNumber, 0x80);
    EXPECT_EQ(GetDi(1)->biosDriveNumber, 0x81);
    // NT 4.0 order: first primaries of each disk, then logical drives.
    std::string letters;
    for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next) letters += p->driveLetter;
    // One character per record, in chain order: D is the primary, E and F are the logicals, and
    // the stars are the extended partition, the two boot records and the two free areas, which get
    // no letter. C has already gone to the system disk.
    EXPECT_EQ(letters, "D**E*F**");
    EXPECT_EQ(kxFindPartFromDL('F')->startSector, 4 * C + S);
    EXPECT_EQ(kxLibClose(), KX_OK);
    opened = false;
    EXPECT_EQ(diFirst, nullptr);
    EXPECT_FALSE(gulKxFlags & KXF_OPEN);
}

}  // namespace
}  // namespace kxtest

namespace kxtest {
namespace {

TEST_F(EngineTest, ErrorManagerLivesFromOpenToClose) {
    Image sys = systemDisk();
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    ASSERT_NE(G_pErrorList, nullptr);
    EXPECT_EQ(G_pErrorList->GetThreshold(), 128u);
    EXPECT_EQ(G_pErrorList->GetLimit(), 0xFFFFFFFFu);
    EXPECT_EQ(kxLibClose(), KX_OK);
    opened = false;
    // The manager is deleted by the close, so a pointer to it must not be kept beyond that.
    EXPECT_EQ(G_pErrorList, nullptr);
}

// Interrupt and terminate end a program that opened the library, as they
// end any other (the disk layer holds them off only while it writes).
TEST_F(EngineTest, BreakSignalsEndTheProgram) {
    Image sys = systemDisk();
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    // Each signal is raised in a child process. OnBreakSignal restores the default action and
    // raises the signal again, so the child must die of the signal itself; the exit with 0 is
    // reached only if it survives.
    for (int sig : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                std::raise(sig);
                std::_Exit(0);
            },
            testing::KilledBySignal(sig), "")
            << sig;
    }
}

TEST_F(EngineTest, PamReservesMemoryOnce) {
    Image sys = systemDisk();
    // The size 0 is a valid number, so the request goes as far as kxGetMemory and fails there. No
    // block is kept, which is why the second open can try again.
    args.insert(args.end(), {"/PAM", "0"});
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(true)).find("kxLibOpen: /PAM failed 3\n"),
              std::string::npos);
    kxLibClose();
    // The size is parsed with base 0, so the hexadecimal form is accepted as 4096 bytes. Once this
    // succeeds the block is held for the life of the process, and later opens skip the switch
    // without a message.
    args.back() = "0x1000";
    ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(true)).find("kxLibOpen: /PAM success. kxQueryCoreAvail = "),
              std::string::npos);
}

TEST_F(EngineTest, BootManagerNameAndFlagComeFromTheExtendedBootRecord) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    ExtendedChain(img);
    // Nine bytes at 0x18A of the first extended boot record: the flag 0x81, then an
    // eight-character name padded with spaces. The padding must be gone from the name in the
    // record, which reads "DOS".
    img.poke(2 * C, 0x18A, {0x81, 'D', 'O', 'S', ' ', ' ', ' ', ' ', ' '});
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    partition_info_tag* logical = kxFindPart(GetDi(1)->firstPi, 2 * C + S, 2 * C + S, FIND_LOGICAL);
    ASSERT_NE(logical, nullptr);
    EXPECT_STREQ(logical->bootManagerName, "DOS");
    EXPECT_EQ(logical->bootManagerFlag, 0x81);
    EXPECT_STREQ(GetDi(1)->firstPi->bootManagerName, "") << "MBR entries carry none";
}

}  // namespace
}  // namespace kxtest
