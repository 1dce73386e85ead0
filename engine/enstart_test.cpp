/*
 * Starts and stops the engine on simulated machines and checks what that leaves behind: the two
 * inspection logs, the measured volumes, the switches, the argument list and the registry. A test
 * picks its machine with Make, changes files or settings where it needs to, and only then calls
 * Start, since the start reads the disks. Results are compared with what mtools, the ntfs-3g tools
 * and ntsim say of the same image. The engine keeps its state in globals, so the fixture stops a
 * running engine after each test, and tests that change other globals set them themselves.
 */
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "core/legalops.h"
#include "core/prefs.h"
#include "engine/bootini.h"
#include "engine/enapi.h"
#include "entest.h"

namespace {

class EngineStart : public entest::MachineTest {
protected:
    // An ASSERT that fails leaves the test at once with the engine still running; it is stopped
    // here, before the base class takes the machine down.
    void TearDown() override {
        if (uiEngineStartState != ENGINE_NOT_STARTED) enStopEngine();
        MachineTest::TearDown();
    }
    KXRESULT Start(const std::vector<std::string>& extra = {}) {
        SetArgs(extra);
        // Starts from a value that is not zero, so the check below proves that the start itself
        // wrote the zero.
        u32 out = 99;
        KXRESULT r = enStartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out);
        EXPECT_EQ(out, 0u);
        return r;
    }
    // The inspection table row of a record, as the start writes it.
    static std::string Row(const partition_info_tag* p) {
        char row[512];
        // A question mark stands for a letter that is not known for certain; the placeholder '*'
        // gets the colon as well.
        char mark = (p->flags & PI_LETTER_KNOWN) || p->driveLetter == '*' ? ':' : '?';
        std::snprintf(row, sizeof row, "%c%c%-12s%-16s%08X %-8s %02X%8lu%8lu\n", p->driveLetter, mark, p->label,
                      PtName(p, 1), p->serialNumber, p->bootManagerName, unsigned{p->bootManagerFlag},
                      static_cast<unsigned long>(p->usedSectors), static_cast<unsigned long>(p->freeSectors));
        return row;
    }
};

// The machine has no log yet, so this start must write both files, and with the same content.
TEST_F(EngineStart, StartWritesTheInspectionLogAndItsFirstCopy) {
    Make("mixed");
    ASSERT_EQ(Start(), KX_OK);
    EXPECT_EQ(uiEngineStartState, ENGINE_INITIALISED);
    EXPECT_NE(gPrefs, nullptr);
    EXPECT_EQ(engFlags, 0u);

    bool there = false;
    std::string log = Mtype("/kx_info.txt", &there);
    ASSERT_TRUE(there);
    EXPECT_TRUE(std::regex_search(log, std::regex("^Tolvane Drevault -- WindowsNT engine edition\\.\r\n"
                                                  "Date Generated: \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n\r\n")))
        << log.substr(0, 200);
    EXPECT_NE(log.find("Disk 0:  12 Cylinders, 255 Heads, 63 Sectors/Track.\r\n"), std::string::npos);
    EXPECT_NE(log.find("Disk 1:  10 Cylinders, 255 Heads, 63 Sectors/Track.\r\n"), std::string::npos);
    std::size_t head = log.find("Volume        Partition       Serial   BootManager Used    Free\n");
    ASSERT_NE(head, std::string::npos);
    // One row per record of every disk, in disk and chain order.
    std::size_t at = head;
    int rows = 0;
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next, ++rows) {
            // The search goes on from the row found before, so rows in the wrong order fail.
            // Stepping one character past a hit makes two identical records need two rows.
            std::size_t found = log.find(Row(p), at);
            ASSERT_NE(found, std::string::npos) << Row(p);
            at = found + 1;
        }
    // Without a lower bound the loop would also pass on chains with hardly any records.
    EXPECT_GE(rows, 12);
    EXPECT_NE(log.find("Boot Sector for drive C:"), std::string::npos);
    EXPECT_EQ(Mtype("/kx_orig.txt"), log);

    EXPECT_EQ(enStopEngine(), KX_OK);
    EXPECT_EQ(uiEngineStartState, ENGINE_NOT_STARTED);
    EXPECT_EQ(gPrefs, nullptr);
}

TEST_F(EngineStart, FatVolumesMeasuredAndLabelledByTheirFileSystem) {
    Make("mixed");
    // The boot sector says one thing, the root directory of C: another.
    const std::string stale = "BOOTSECTLBL";
    // The volume starts at sector 63, and a FAT16 boot sector holds its label in the 11 bytes from
    // offset 43, which this text fills exactly.
    testsupport::write_bytes(Image(0), 63 * 512 + 43, {stale.begin(), stale.end()});
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* c = diFirst->firstPi;
    while (c && c->startSector != 63) c = c->next;
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->label, "SYSTEM");
    EXPECT_FALSE(c->flags & PI_UNREADABLE);
    EXPECT_EQ(c->usedSectors + c->freeSectors, c->sectorCount);
    // mtools counts free clusters; the engine adds the sectors no cluster covers.
    std::string dir = Mtools({"mdir", "::/"});
    // Collects only the digits, since mdir groups them with separators: "1 234 567" becomes
    // 1234567, which is then divided into sectors.
    std::string digits;
    std::size_t at = dir.rfind(" bytes free");
    ASSERT_NE(at, std::string::npos) << dir;
    std::size_t from = dir.rfind('\n', at) + 1;
    for (char ch : dir.substr(from, at - from))
        if (ch >= '0' && ch <= '9') digits += ch;
    u32 mtoolsFree = static_cast<u32>(std::stoull(digits) / 512);
    EXPECT_GE(c->freeSectors, mtoolsFree);
    // The rest no cluster covers has to stay small; a larger difference would mean that the engine
    // counted used clusters as free.
    EXPECT_LT(c->freeSectors - mtoolsFree, 64u);
    std::string log = Mtype("/kx_info.txt");
    char row[64];
    // Written out by hand instead of through Row, so the column widths are checked against fixed
    // text.
    std::snprintf(row, sizeof row, "C:SYSTEM      FAT16           %08X", c->serialNumber);
    EXPECT_NE(log.find(row), std::string::npos) << row;
}

// The Windows volume and a logical drive in NTFS: the start measures them
// as ntfs-3g and ntsim show do, and writes its log onto C: through the
// system's file access.
TEST_F(EngineStart, NtfsVolumesMeasuredAsNtfs3gAndNtsimSeeThem) {
    Make("ntfs");
    ASSERT_EQ(Start(), KX_OK);
    std::string show = testsupport::run({testsupport::ntsim_bin(), "show", dir_.string()}).out;
    int seen = 0;
    for (partition_info_tag* p = diFirst->firstPi; p; p = p->next) {
        if (p->fsKind != FS_NTFS) continue;
        ++seen;
        SCOPED_TRACE(p->label);
        EXPECT_FALSE(p->flags & PI_UNREADABLE);
        EXPECT_EQ(p->usedSectors + p->freeSectors, p->sectorCount);
        // Copied after the start, so on C: the copy already holds the logs, while the engine's
        // figures date from before them.
        auto copy = tmp_.path() / "part.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(0), u64{p->startSector} * 512,
                                                             std::size_t{p->sectorCount} * 512));
        std::string info = testsupport::run({"/usr/bin/ntfscluster", "-i", "-f", copy.string()}).out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(sectors of free space\s*:\s*(\d+))"))) << info;
        // Each log is rounded up to whole sectors: 513 bytes give (513 + 511) / 512 = 2. Their sum
        // is added to the free space ntfs-3g reports.
        u64 ntfs3gFree = std::stoull(m[1]), logs = 0;
        // The start measured C: before it wrote its two logs there.
        if (p->driveLetter == 'C')
            for (const char* name : {"kx_info.txt", "kx_orig.txt"})
                logs += (testsupport::run({"/usr/bin/ntfscat", "-f", copy.string(), name}).out.size() + 511) / 512;
        EXPECT_EQ(p->freeSectors, ntfs3gFree + logs);
        std::string line = std::string(1, p->driveLetter) + ": NTFS 1.2 \"" + p->label + "\": ";
        std::size_t at = show.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << show;
        std::string row = show.substr(at, show.find('\n', at) - at);
        ASSERT_TRUE(std::regex_search(row, m, std::regex(R"((\d+) free)"))) << show;
        // ntsim gives bytes, hence the division. It sees the volume with the logs on it, so it is
        // compared with ntfs-3g and not with the engine's figure.
        EXPECT_EQ(std::stoull(m[1]) / 512, ntfs3gFree) << show;
        if (p->driveLetter != 'C') continue;
        std::string log = testsupport::run({"/usr/bin/ntfscat", "-f", copy.string(), "kx_info.txt"}).out;
        EXPECT_NE(log.find("Volume        Partition       Serial   BootManager Used    Free\n"), std::string::npos)
            << log.substr(0, 300);
    }
    // Proves that the loop met both volumes and did not pass by skipping them.
    EXPECT_EQ(seen, 2);
}

TEST_F(EngineStart, LaterStartsKeepTheFirstCopy) {
    Make("fat");
    Mput("/kx_orig.txt", "the machine's first log\r\n");
    // Far longer than the banner, so that remains of the old text would show if the new log were
    // written over it without cutting the file.
    Mput("/kx_info.txt", "an older log that is much longer than the banner of a new one\r\n" + std::string(9000, 'x'));
    ASSERT_EQ(Start(), KX_OK);
    EXPECT_EQ(Mtype("/kx_orig.txt"), "the machine's first log\r\n");
    std::string log = Mtype("/kx_info.txt");
    EXPECT_EQ(log.rfind("Tolvane Drevault", 0), 0u);
    EXPECT_EQ(log.find("an older log"), std::string::npos);
    EXPECT_EQ(log.find("xxxx"), std::string::npos);
}

// Covers both prefixes, lower case and both orders; the bare word without a prefix must set
// nothing.
TEST_F(EngineStart, BadSectorSwitchesCheckWins) {
    struct Case {
        std::vector<std::string> args;
        u32 flags;
    };
    const Case cases[] = {
        {{"/NBS"}, ENG_NO_BAD_SECTOR_TEST},
        {{"/CBS"}, ENG_CHECK_BAD_SECTORS},
        {{"/NBS", "/CBS"}, ENG_CHECK_BAD_SECTORS},
        {{"-cbs", "-nbs"}, ENG_CHECK_BAD_SECTORS},
        {{"NBS"}, 0},
    };
    Make("fat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The start only changes the bits its switches name and never resets the rest, so the case
        // before would show through.
        engFlags = 0;
        ASSERT_EQ(Start(c.args), KX_OK);
        EXPECT_EQ(engFlags, c.flags);
        EXPECT_EQ(enStopEngine(), KX_OK);
    }
}

TEST_F(EngineStart, SplitsItsOwnCommandLine) {
    Make("fat");
    // The quotes must go and the double space must not yield an empty argument, which leaves
    // three: the program, /NRB and -ipe.
    char line[] = "C:\\ARDENTIX\\ardentix.exe \"/NRB\"  -ipe";
    u32 out = 99;
    ASSERT_EQ(enStartEngine(EN_START_SPLIT_CMDLINE, line, 0, nullptr, &out), KX_OK);
    EXPECT_EQ(gMyArgv, 1);
    ASSERT_EQ(giArgc, 3);
    EXPECT_STREQ(gpacArgv[1], "/NRB");
    EXPECT_TRUE(gulKxFlags & KXF_IGNORE_PT_ERRORS);
    // NRB: no restart.
    EXPECT_EQ(enReboot(nullptr), KX_OK);
    EXPECT_FALSE(RestartRecorded());
    EXPECT_EQ(enQueryInRebootProcess(), 0u);
    EXPECT_EQ(enStopEngine(), KX_OK);
    // The list was split by the engine, so the stop frees it and clears both the pointer and the
    // mark of ownership.
    EXPECT_EQ(gpacArgv, nullptr);
    EXPECT_EQ(gMyArgv, 0);
}

TEST_F(EngineStart, DiskOptionOnlyForADiskThatExists) {
    Make("mixed");
    ASSERT_EQ(Start(), KX_OK);
    std::vector<u32> before;
    for (disk_info_tag* di = diFirst; di; di = di->next) before.push_back(di->flags);
    // No disk has number 7, so the call must fail before it touches a flag; the flags of all disks
    // are compared to show it.
    EXPECT_EQ(enSetDiskOption(7, 1), KX_ERR_BAD_ARGUMENT);
    std::vector<u32> after;
    for (disk_info_tag* di = diFirst; di; di = di->next) after.push_back(di->flags);
    EXPECT_EQ(after, before);
    // The preferences' read-only setting reaches the disk record.
    gPrefs->SetReadOnly(1, 1);
    // Disk 1 is the second in the chain, hence the step past diFirst.
    EXPECT_TRUE(diFirst->next->flags & DI_EXCLUDED);
    gPrefs->SetReadOnly(1, 0);
    EXPECT_FALSE(diFirst->next->flags & DI_EXCLUDED);
}

TEST_F(EngineStart, FailedLibraryOpenStillClosesTheLog) {
    Make("fat");
    // Makes kxLibOpen refuse the system, the path on which the start closes the library itself and
    // the state never leaves ENGINE_NOT_STARTED.
    SetIni("platform", "win95");
    EXPECT_EQ(Start(), KX_ERR_UNSUPPORTED_OS);
    EXPECT_EQ(kxInspectLogFile(), nullptr);
    bool there = false;
    EXPECT_EQ(Mtype("/kx_info.txt", &there).rfind("Tolvane Drevault", 0), 0u);
    EXPECT_EQ(uiEngineStartState, ENGINE_NOT_STARTED);
    EXPECT_EQ(gPrefs, nullptr);
    // The library is not open at this point, so the stop has nothing to close and still returns
    // KX_OK.
    EXPECT_EQ(enStopEngine(), KX_OK);
}

int gRestarts = 0, gQuickBoots = 0;
// The comma counts the call first and then returns KX_OK.
KXRESULT FakeRestart(const char*) { return ++gRestarts, KX_OK; }
KXRESULT FakeQuickBoot() { return ++gQuickBoots, KX_OK; }

TEST_F(EngineStart, BootTimeHostKeepsItsOwnBodies) {
    Make("fat");
    // Removed beforehand, so that finding no value after the stop shows that a boot-time host
    // skips the rebuild of the disk information.
    ASSERT_EQ(entest::DeleteValue("SYSTEM\\DISK", "Information"), ERROR_SUCCESS);
    const ENGINE_HOST host{1, FakeRestart, FakeQuickBoot};
    enSetEngineHost(&host);
    ASSERT_EQ(Start(), KX_OK);
    bool there = true;
    Mtype("/kx_info.txt", &there);
    EXPECT_FALSE(there);
    EXPECT_EQ(enReboot(nullptr), KX_OK);
    EXPECT_EQ(ntQuickBoot(), KX_OK);
    EXPECT_EQ(gRestarts, 1);
    EXPECT_EQ(gQuickBoots, 1);
    EXPECT_FALSE(RestartRecorded());
    EXPECT_EQ(enStopEngine(), KX_OK);
    EXPECT_EQ(entest::GetValue("SYSTEM\\DISK", "Information"), "<no value>");
    // A null host puts the empty one back. The host and the reboot mark are global and would
    // otherwise reach later tests.
    enSetEngineHost(nullptr);
    enSetInRebootProcess(0);
}

TEST(EngineSmall, IdOfAPartition) {
    partition_info_tag pi{};
    pi.driveLetter = '*';
    pi.startSector = 16065;
    EXPECT_STREQ(kxID(&pi), "partition at 16065");
    pi.driveLetter = 'D';
    std::snprintf(pi.label, sizeof pi.label, "%s", std::string(100, 'L').c_str());
    // The 40 bytes of kxID's buffer hold the letter, the colon, 37 characters of label and the
    // terminator.
    EXPECT_EQ(std::string(kxID(&pi)), "D:" + std::string(37, 'L'));
    char out[16];
    GetRcsKeywordValue("$Revision: 78 $", out);
    // The blanks on both sides of the number are part of the value, which runs from the colon to
    // the closing dollar sign.
    EXPECT_STREQ(out, " 78 ");
}

}  // namespace
