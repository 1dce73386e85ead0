// A whole batch file for the two disks of the "mixed" machine, written where
// the engine keeps it, compared byte for byte with the text the format
// gives, read back and written again. The chains hold every entry: free
// regions, the link record of each extended boot record (the first one too),
// and the swap partition as kind 12.
#include <string>

#include "batch_test_support.h"
#include "engine/batch_location.h"
#include "engine/enapi.h"
#include "entest.h"

namespace {

using batchtest::Id;
using batchtest::MemFile;

// A fixed clock keeps the header the same on each run: day 21, month 12 and year 2026 appear as
// 12/21/26, and the time as 16:30:05.
const KX_DATE kDate{21, 12, 2026, 1};
const KX_TIME kTime{16, 30, 5, 0};

// OEnd is the first sector after the partition: 48195 + 16065 = 64260. Labels are preceded by
// their length because they may contain a comma, as the 8 characters of "NEW, VOL" do. The last
// region of disk 0 ends at 176715 + 16065 = 192780, which is 12 cylinders of 255 * 63 sectors.
// File system kinds are written in hex, so 12 appears as 0xc.
const char* const kGolden =
    "VelmoraBatch Version:4.01    FileCreated: 12/21/26 16:30:05\r\n"
    "\r\n"
    "PREFERENCES Version:1, GlobalPrefs:0x4, BadSectorChecking:0x1, ReadOnlyMode:0x0\r\n"
    "\r\n"
    "WINDOWS_DIR WinDir:C:\\WINNT\r\n"
    "NEW_WINDOWS_PARTITION WinDrv:0 WinStartSect:63 WinNumSects:32067\r\n"
    "REBOOT_NEEDED\r\n"
    "\r\n"
    "DISK_CONFIG Drv:0, Cylinders:12, Heads:255, SectsPerTrack:63\r\n"
    "DISK_CONFIG Drv:1, Cylinders:10, Heads:255, SectsPerTrack:63\r\n"
    "\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:63, ONum:32067, OParTyp:0x4, OFSTyp:0x1\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:32130, ONum:16065, OParTyp:0x0, OFSTyp:0x3\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:48195, ONum:16065, OParTyp:0x1, OFSTyp:0x1\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:64260, ONum:112455, OParTyp:0x5, OFSTyp:0x5\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:64260, ONum:80325, OParTyp:0x5, OFSTyp:0x6\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:64323, ONum:80262, OParTyp:0xb, OFSTyp:0xd\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:144585, ONum:16065, OParTyp:0x0, OFSTyp:0x3\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:160650, ONum:16065, OParTyp:0x5, OFSTyp:0x6\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:160713, ONum:16002, OParTyp:0x83, OFSTyp:0x9\r\n"
    "PARTITION_CONFIG Drv:0, OStrt:176715, ONum:16065, OParTyp:0x0, OFSTyp:0x3\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:63, ONum:32067, OParTyp:0x4, OFSTyp:0x1\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:32130, ONum:16065, OParTyp:0x82, OFSTyp:0xc\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:48195, ONum:16065, OParTyp:0x0, OFSTyp:0x3\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:64260, ONum:80325, OParTyp:0x5, OFSTyp:0x5\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:64260, ONum:16065, OParTyp:0x5, OFSTyp:0x6\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:64323, ONum:16002, OParTyp:0x1, OFSTyp:0x1\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:80325, ONum:32130, OParTyp:0x5, OFSTyp:0x6\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:80388, ONum:32067, OParTyp:0x83, OFSTyp:0x9\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:112455, ONum:16065, OParTyp:0x0, OFSTyp:0x3\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:128520, ONum:16065, OParTyp:0x5, OFSTyp:0x6\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:128583, ONum:16002, OParTyp:0x4, OFSTyp:0x1\r\n"
    "PARTITION_CONFIG Drv:1, OStrt:144585, ONum:16065, OParTyp:0x0, OFSTyp:0x3\r\n"
    "\r\n"
    "COPY Drv:0, OParClas:1, OStrt:48195, OEnd:64260, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:G, OLabTyp:0, "
    "OLabSiz:5, OLab:TOOLS, DstDrv:1, DstStrt:48195, DstEnd:64260, DrvLetter:I\r\n"
    "CREATE Drv:0, OParClas:1, OStrt:32130, OEnd:48195, OParTyp:0x0, OFSTyp:0x3, ODrvLetter:*, OLabTyp:0, "
    "OLabSiz:0, OLab:, NStrt:32130, NEnd:48195, NParClas:1, NParTyp:0x6, NFSTyp:0x1, DrvLetter:H, NLabTyp:0, "
    "NLabSiz:8, NLab:NEW, VOL\r\n"
    "DELETE Drv:1, OParClas:1, OStrt:32130, OEnd:48195, OParTyp:0x82, OFSTyp:0xc, ODrvLetter:*, OLabTyp:0, "
    "OLabSiz:0, OLab:\r\n"
    "FORMAT Drv:1, OParClas:4, OStrt:64323, OEnd:80325, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:E, OLabTyp:0, "
    "OLabSiz:5, OLab:SMALL, NFSTyp:0x1, NLabTyp:0, NLabSiz:8, NLab:FRESH, 1, DrvLetter:*\r\n"
    "LABEL Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, "
    "OLabSiz:6, OLab:SYSTEM, NLabTyp:0, NLabSiz:6, NLab:NEWSYS\r\n"
    "ADJUST Drv:1, OParClas:4, OStrt:80388, OEnd:112455, OParTyp:0x83, OFSTyp:0x9, ODrvLetter:*, OLabTyp:0, "
    "OLabSiz:4, OLab:home, NStrt:80388, NEnd:128457\r\n"
    "ADJUST_FAT Drv:0, OParClas:4, OStrt:64323, OEnd:144585, OParTyp:0xb, OFSTyp:0xd, ODrvLetter:*, OLabTyp:0, "
    "OLabSiz:7, OLab:BIGDATA, NStrt:64323, NEnd:144585, FATClSiz:4096, FATTyp:2, FATRootCap:512, "
    "NDrvLetter:H\r\n"
    "BADSECTOR_RETEST Drv:1, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:D, "
    "OLabTyp:0, OLabSiz:4, OLab:DATA\r\n"
    "HIDE Drv:1, OParClas:4, OStrt:128583, OEnd:144585, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:F, OLabTyp:0, "
    "OLabSiz:7, OLab:ARCHIVE\r\n"
    "UNHIDE Drv:1, OParClas:4, OStrt:128583, OEnd:144585, OParTyp:0x14, OFSTyp:0x1, ODrvLetter:*, OLabTyp:0, "
    "OLabSiz:7, OLab:ARCHIVE, DrvLetter:F\r\n"
    "CHANGE_DRIVELETTER Drv:0, OParClas:1, OStrt:48195, OEnd:64260, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:G, "
    "OLabTyp:0, OLabSiz:5, OLab:TOOLS, DrvLetter:T\r\n"
    "SET_ACTIVE Drv:0, OParClas:1, OStrt:48195, OEnd:64260, OParTyp:0x1, OFSTyp:0x1, ODrvLetter:T, OLabTyp:0, "
    "OLabSiz:5, OLab:TOOLS\r\n"
    "CONVERT Drv:0, OParClas:1, OStrt:63, OEnd:32130, OParTyp:0x4, OFSTyp:0x1, ODrvLetter:C, OLabTyp:0, "
    "OLabSiz:6, OLab:NEWSYS, NFSTyp:0x4\r\n"
    "\r\n";

// The library is opened only for the live configuration. The operations are written and read back
// but not executed, so no disk of the machine changes apart from the batch file on C:.
class BatchGolden : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("mixed");
        ASSERT_EQ(OpenLibrary(), KX_OK);
    }

    // The configuration of the live disks, as the builder records it.
    static void AddLiveConfiguration(KXBatchLists& l) {
        // Disk and partition records are added in turns here, yet the file has the DISK_CONFIG
        // lines together ahead of the PARTITION_CONFIG lines: each kind keeps its own order of
        // adding.
        for (disk_info_tag* di = diFirst; di; di = di->next) {
            l.AddDiskConfig(new DiskConfigCheck(di->diskNumber, di->cylinders, di->heads, di->sectorsPerTrack));
            for (partition_info_tag* p = di->firstPi; p; p = p->next)
                l.AddPartitionConfig(
                    new PartitionConfigCheck(di->diskNumber, p->startSector, p->sectorCount, p->type, p->fsKind));
        }
    }

    // Adds the thirteen kinds of operation in the order of the golden text. Each identity gives a
    // sector count, while the new bounds passed beside it are start and end, so the two must not
    // be mixed up.
    static void AddOneOfEach(KXBatchLists& l) {
        auto tools = Id(0, 1, 48195, 16065, 0x01, 1, 'G', "TOOLS");
        auto archive = Id(1, 4, 128583, 16002, 0x04, 1, 'F', "ARCHIVE");
        // The same partition as archive once it is hidden: type 0x04 has become 0x14 and the
        // letter is gone. The unhide that follows the hide has to name it in this state.
        auto hidden = Id(1, 4, 128583, 16002, 0x14, 1, '*', "ARCHIVE");
        l.AddOperation(new KXBatchCopy(tools, 1, 48195, 64260, 'I'));
        l.AddOperation(new KXBatchCreate(Id(0, 1, 32130, 16065, 0, 3, '*', ""), 32130, 48195, 1, 0x06, 1, 'H',
                                         kxBatchLabel("NEW, VOL")));
        l.AddOperation(new KXBatchDelete(Id(1, 1, 32130, 16065, 0x82, 12, '*', "")));
        l.AddOperation(new KXBatchFormat(Id(1, 4, 64323, 16002, 0x01, 1, 'E', "SMALL"), 1, kxBatchLabel("FRESH, 1"),
                                         '*'));
        l.AddOperation(new KXBatchSetVolLabel(Id(0, 1, 63, 32067, 0x04, 1, 'C', "SYSTEM"), kxBatchLabel("NEWSYS")));
        // The new end, 128457, reaches into the free region at 112455 and stops 63 sectors short
        // of the extended record at 128520.
        l.AddOperation(new KXBatchAdjust(Id(1, 4, 80388, 32067, 0x83, 9, '*', "home"), 80388, 128457));
        l.AddOperation(
            new KXBatchFATAdjust(Id(0, 4, 64323, 80262, 0x0B, 13, '*', "BIGDATA"), 64323, 144585, 4096, 2, 512, 'H'));
        l.AddOperation(new KXBatchBadSectorRetest(Id(1, 1, 63, 32067, 0x04, 1, 'D', "DATA")));
        l.AddOperation(new KXBatchHide(archive));
        l.AddOperation(new KXBatchUnHide(hidden, 'F'));
        l.AddOperation(new KXBatchChangeDriveLetter(tools, 'T'));
        // The operation before this one turns G into T, so a later operation must name the
        // partition with its new letter. The earlier records hold the identity as it was when they
        // were created and keep G. In the same way the convert below uses NEWSYS, the label given
        // further up.
        tools.driveLetter = 'T';
        l.AddOperation(new KXBatchSetActive(tools));
        l.AddOperation(new KXBatchConvertTo(Id(0, 1, 63, 32067, 0x04, 1, 'C', "NEWSYS"), 4));
    }
};

// Goes the whole way round: lists to file, file compared with the golden text, file to new lists,
// new lists to text again. A field that is written but lost in reading fails in the last
// comparison.
TEST_F(BatchGolden, TheMixedMachinesFileIsWrittenAsTheFormatGivesItAndReadsBack) {
    PREFERENCES prefs;
    prefs.version = 1;
    prefs.options = PREFS_DEFAULT_OPTIONS;
    prefs.badSectMask = 0x1;
    KXBatchLists lists;
    lists.prefs = new KXBatchPrefs(&prefs);
    // Together with the Windows fields below this brings the block from WINDOWS_DIR to
    // REBOOT_NEEDED into the file; the next test leaves it unset.
    lists.rebootNeeded = 1;
    std::snprintf(lists.windowsDir, sizeof lists.windowsDir, "%s", "C:\\WINNT");
    lists.windowsDisk = 0;
    lists.windowsStart = 63;
    lists.windowsCount = 32067;
    AddLiveConfiguration(lists);
    AddOneOfEach(lists);

    char name[KX_BATCH_NAME_SIZE];
    GetBatchFileName(name);
    // Mtype below looks under a fixed name, so the test stops here if the engine chooses another
    // one.
    ASSERT_STREQ(name, "C:\\KX_AX20.KXB");
    ASSERT_EQ(kxWriteBatchFile(name, [&](KXBatchFile* f) { return kxWriteBatchLists(f, &lists, &kDate, &kTime); }),
              KX_OK);
    bool there = false;
    EXPECT_EQ(Mtype("/KX_AX20.KXB", &there), kGolden);
    // Reading back makes sense only if the file exists, hence an ASSERT after the comparison.
    ASSERT_TRUE(there);

    PREFERENCES readPrefs;
    // Declared after readPrefs, so the lists are destroyed first and their pointer never outlives
    // its target.
    KXBatchLists read;
    read.prefsTarget = &readPrefs;
    ASSERT_EQ(kxReadBatchLists(name, &read), KX_OK);
    EXPECT_EQ(read.OperationCount(), 13);
    EXPECT_EQ(readPrefs.badSectMask, 0x1u);
    MemFile again;
    // The same date and time are passed again; otherwise the header alone would make the texts
    // differ.
    ASSERT_EQ(kxWriteBatchLists(&again, &read, &kDate, &kTime), KX_OK);
    EXPECT_EQ(again.text, kGolden);
}

// With rebootNeeded left alone, the expected text is the golden one without its restart block. The
// cut runs from WINDOWS_DIR up to the first DISK_CONFIG and so also takes the blank line that
// closes the block.
TEST_F(BatchGolden, WithoutARestartTheConfigurationFollowsThePreferences) {
    PREFERENCES prefs;
    prefs.version = 1;
    prefs.options = PREFS_DEFAULT_OPTIONS;
    prefs.badSectMask = 0x1;
    KXBatchLists lists;
    lists.prefs = new KXBatchPrefs(&prefs);
    AddLiveConfiguration(lists);
    AddOneOfEach(lists);
    MemFile f;
    ASSERT_EQ(kxWriteBatchLists(&f, &lists, &kDate, &kTime), KX_OK);
    std::string want = kGolden;
    std::size_t from = want.find("WINDOWS_DIR");
    want.erase(from, want.find("DISK_CONFIG") - from);
    EXPECT_EQ(f.text, want);
}

// Writes the lists once in full to learn where the lines begin, then once more for each line with
// the output failing at that offset. An error that is dropped at one place in the writer shows up
// as KX_OK, and the offset is printed.
TEST_F(BatchGolden, AWriteThatFailsAtAnyLineReportsIt) {
    KXBatchLists lists;
    AddLiveConfiguration(lists);
    AddOneOfEach(lists);
    MemFile whole;
    ASSERT_EQ(kxWriteBatchLists(&whole, &lists, &kDate, &kTime), KX_OK);
    // Failing the first write of each line: header, blank lines, records.
    std::size_t at = 0;
    int lines = 0;
    while (at < whole.text.size()) {
        MemFile f;
        f.failAfter = at;
        EXPECT_EQ(kxWriteBatchLists(&f, &lists, &kDate, &kTime), KX_ERR_BATCH_WRITE) << at;
        // Moves to the start of the next line: from 0 to 61 after the header of 59 characters and
        // its CR LF. The loop ends because the text closes with CR LF, which puts the last step
        // exactly at its size.
        at = whole.text.find("\r\n", at) + 2;
        ++lines;
    }
    // Guards against a loop that ended early. The lists hold 2 disk, 22 partition and 13 operation
    // records, 37 lines even without the header and the blank ones.
    EXPECT_GT(lines, 30);
}

}  // namespace
