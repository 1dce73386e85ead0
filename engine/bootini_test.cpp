/*
 * Runs the quick boot on a machine built for each test and checks what it leaves behind: the
 * rewritten boot.ini, its copy in BOOT.KXB, the BootExecute value and the recorded restart. Tests
 * first arrange files with the mtools commands, then open the library, make the call and read the
 * results back. Loops reset the restart record and the in-reboot flag between passes, since both
 * would carry over. The last two tests check the partition numbers and the ARC path that the
 * default line is made of.
 */
#include "engine/bootini.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/bootexecute.h"
#include "engine/bootnumbers.h"
#include "core/kxfile.h"
#include "core/restart.h"
#include "engine/enapi.h"
#include "entest.h"

namespace {

// The loader section expected after a quick boot. Its folder is in lower case while the old files
// here have \WINNT, so a default line merely copied from the old file would not match.
const std::string kLoader = "[boot loader]\r\ntimeout=0\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\winnt\r\n";
// Follows the loader section and must come through the rewrite byte for byte.
const std::string kSystems =
    "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Server Version 4.00\"\r\n";

class QuickBoot : public entest::MachineTest {
protected:
    // The base class has to be set up before Make builds the disk the tests work on.
    void SetUp() override {
        MachineTest::SetUp();
        Make("fat");
    }
    // Keeps what mattrib prints before the "::" of the path, so two results compare by attributes
    // alone. Without a "::" find gives npos and the whole output is returned.
    std::string Attributes(const std::string& path) const {
        std::string out = Mtools({"mattrib", "::" + path});
        return out.substr(0, out.find("::"));
    }
    // Read before and after a call to show whether the boot-time hand-over was registered.
    std::string BootExecute() const { return entest::GetValue(BOOTEXECUTE_KEY, "BootExecute"); }
};

// Only the loader section is replaced; an empty file gains one. The backup must equal the old text
// in each case, the empty one included.
TEST_F(QuickBoot, SavesBootIniAndStartsWindowsAtOnce) {
    struct Case {
        const char* name;
        std::string old;
        std::string expected;
    };
    const std::string loader = "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\r\n";
    const Case cases[] = {
        {"with the systems", loader + kSystems, kLoader + kSystems},
        {"loader alone", loader, kLoader},
        {"empty file", "", kLoader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mput("/BOOT.INI", c.old);
        ASSERT_EQ(OpenLibrary(), KX_OK);
        // Without this the restart recorded by the previous pass would satisfy the check below.
        ClearRestart();
        EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_OK);
        EXPECT_EQ(Mtype("/BOOT.INI"), c.expected);
        EXPECT_EQ(Mtype("/BOOT.KXB"), c.old);
        EXPECT_TRUE(RestartRecorded());
        CloseLibrary();
        // A completed request may leave the flag set, so it is put back to 0 before the next pass.
        enSetInRebootProcess(0);
    }
}

TEST_F(QuickBoot, AttributesComeBackAndAHiddenBackupIsReplaced) {
    std::string old = Mtype("/BOOT.INI");
    Mtools({"mattrib", "+r", "+h", "+s", "::/BOOT.INI"});
    // Taken after the read-only, hidden and system bits are set, so the later comparison shows
    // that they were restored once the file had been written.
    std::string before = Attributes("/BOOT.INI");
    Mput("/BOOT.KXB", "stale backup of an earlier run");
    Mtools({"mattrib", "+h", "::/BOOT.KXB"});
    ASSERT_EQ(OpenLibrary(), KX_OK);
    EXPECT_EQ(ntQuickBoot(), KX_OK);
    EXPECT_EQ(Attributes("/BOOT.INI"), before);
    EXPECT_EQ(Mtype("/BOOT.KXB"), old);
    EXPECT_EQ(Mtype("/BOOT.INI").substr(0, kLoader.size()), kLoader);
    EXPECT_TRUE(RestartRecorded());
}

// A failure at the backup must leave no half-done step: boot.ini, BootExecute, the restart record
// and the in-reboot flag all stay as they were.
TEST_F(QuickBoot, FailedBackupLeavesEverythingAsItWas) {
    // A folder where the backup belongs: it cannot be created.
    Mtools({"mmd", "::/BOOT.KXB"});
    std::string old = Mtype("/BOOT.INI");
    std::string oldValue = BootExecute();
    ASSERT_EQ(OpenLibrary(), KX_OK);
    KXRESULT r = kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr);
    // A Windows error comes back as KX_OS_ERROR_BASE plus its code, which keeps it apart from the
    // engine's own results.
    EXPECT_EQ(r, KX_OS_ERROR_BASE + ERROR_ACCESS_DENIED);
    EXPECT_EQ(Mtype("/BOOT.INI"), old);
    EXPECT_EQ(BootExecute(), oldValue);
    EXPECT_FALSE(RestartRecorded());
    EXPECT_EQ(enQueryInRebootProcess(), 0u);
}

// A boot.ini the boot-time program would not put back is not saved: the
// machine would keep starting Windows at once.
TEST_F(QuickBoot, ABootIniLargerThanTheRestoreTakesIsLeftAlone) {
    // The oversized file goes first: that pass expects no BOOT.KXB, and the accepted size leaves
    // one behind.
    for (std::size_t size : {std::size_t{BOOT_INI_MAX} + 1, std::size_t{BOOT_INI_MAX}}) {
        SCOPED_TRACE(size);
        std::string old = kLoader + kSystems;
        // Padding of size - old.size() - 2 semicolons plus the two bytes of the line end makes the
        // file exactly size bytes long. The subtraction is unsigned, so the limit must exceed the
        // base text by at least two.
        old += std::string(size - old.size() - 2, ';') + "\r\n";
        Mput("/BOOT.INI", old);
        std::string oldValue = BootExecute();
        ClearRestart();
        ASSERT_EQ(OpenLibrary(), KX_OK);
        if (size == BOOT_INI_MAX) {
            EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_OK);
            EXPECT_EQ(Mtype("/BOOT.KXB"), old);
            EXPECT_TRUE(RestartRecorded());
        } else {
            EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_ERR_FILE_READ);
            EXPECT_EQ(Mtype("/BOOT.INI"), old);
            // Starts as true so that the check passes only if Mtype itself reports the file
            // missing.
            bool there = true;
            Mtype("/BOOT.KXB", &there);
            EXPECT_FALSE(there);
            EXPECT_EQ(BootExecute(), oldValue);
            EXPECT_FALSE(RestartRecorded());
        }
        CloseLibrary();
        enSetInRebootProcess(0);
    }
}

TEST_F(QuickBoot, MissingBootIniIsAFailure) {
    Mtools({"mdel", "::/BOOT.INI"});
    std::string oldValue = BootExecute();
    ASSERT_EQ(OpenLibrary(), KX_OK);
    EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_OS_ERROR_BASE + ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(BootExecute(), oldValue);
    bool there = true;
    Mtype("/BOOT.KXB", &there);
    EXPECT_FALSE(there);
    EXPECT_FALSE(RestartRecorded());
}

// Unlike a failed backup, a failed restart undoes nothing: boot.ini and BootExecute stay prepared,
// while the in-reboot flag reads 0 and the program does not exit.
TEST_F(QuickBoot, FailedRestartIsReportedWithTheHandOverInPlace) {
    // The machine cannot record the restart: the request fails.
    testsupport::write_file(dir_ / "state", {'x'});
    ASSERT_EQ(OpenLibrary(), KX_OK);
    EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_ERR_GENERAL_FAILURE);
    // 37 is the length of the expected text; whatever follows it in the value is not compared.
    EXPECT_EQ(BootExecute().substr(0, 37), "autocheck ardboot /bat=C:\\KX_AX20.KXB");
    EXPECT_EQ(Mtype("/BOOT.INI").substr(0, kLoader.size()), kLoader);
    EXPECT_EQ(entest::gExits, 0);
    EXPECT_EQ(enQueryInRebootProcess(), 0u);
}

// With /NRB the call still succeeds and rewrites boot.ini, but requests no restart and leaves the
// in-reboot flag at 0.
TEST_F(QuickBoot, NoRestartSwitch) {
    ASSERT_EQ(OpenLibrary({"/NRB"}), KX_OK);
    EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_OK);
    EXPECT_EQ(Mtype("/BOOT.INI").substr(0, kLoader.size()), kLoader);
    EXPECT_FALSE(RestartRecorded());
    EXPECT_EQ(enQueryInRebootProcess(), 0u);
}

TEST_F(QuickBoot, ArcNumbersFollowTheTables) {
    // Takes the place of the layout from SetUp, so it must come before the library is opened.
    Make("mixed");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    // As the machine numbers \Device\HarddiskN\PartitionM: primaries by
    // slot, then the logical drives in chain order.
    const std::vector<std::vector<std::pair<u32, int>>> expected = {
        {{63, 1}, {48195, 2}, {64323, 3}, {160713, 4}},
        {{63, 1}, {32130, 2}, {64323, 3}, {80388, 4}, {128583, 5}},
    };
    std::size_t d = 0;
    for (disk_info_tag* di = diFirst; di; di = di->next, ++d) {
        std::vector<std::pair<u32, int>> got;
        // Free areas, link entries and the extended partition are skipped; the numbers of the rest
        // then run from 1 without a gap.
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (!kxIsFree(p) && !kxIsLink(p) && p->fsKind != FS_EXTENDED)
                got.push_back({p->startSector, GetNTBootPartitionNumber(p)});
        // Must precede the lookup: a disk more than expected would index past the end of the
        // vector.
        ASSERT_LT(d, expected.size());
        EXPECT_EQ(got, expected[d]) << "disk " << d;
    }
}

// The boot entry needs only the Windows directory and its partition.
TEST_F(QuickBoot, BootEntryFromTheWindowsDirectory) {
    // A null entry stands for a path checked by its length only. The drive number gives rdisk,
    // 0x80 being 0 and 0x81 being 1.
    struct Case {
        std::string windowsDir;
        u8 bios;
        u8 slot;
        KXRESULT result;
        const char* entry;
    };
    // Slot 2 yields partition(2), not 3, because used partitions are counted and only one precedes
    // it. The path is lowered in case and cut before a folder named profiles. The prefix up to the
    // backslash after partition(1) has 36 characters, so a folder of 63 gives 99 and one of 64 is
    // refused.
    const Case cases[] = {
        {"C:\\WINNT", 0x80, 0, KX_OK, "multi(0)disk(0)rdisk(0)partition(1)\\winnt"},
        {"C:\\WINNT", 0x81, 2, KX_OK, "multi(0)disk(0)rdisk(1)partition(2)\\winnt"},
        {"C:\\WTSRV\\profiles\\User\\WINDOWS", 0x80, 0, KX_OK, "multi(0)disk(0)rdisk(0)partition(1)\\wtsrv"},
        {"C:\\WTSRV\\PROFILES", 0x80, 0, KX_OK, "multi(0)disk(0)rdisk(0)partition(1)\\wtsrv"},
        // Only a whole folder named so is a profiles folder.
        {"C:\\MYPROFILES\\WINNT", 0x80, 0, KX_OK, "multi(0)disk(0)rdisk(0)partition(1)\\myprofiles\\winnt"},
        {"C:\\" + std::string(63, 'W'), 0x80, 0, KX_OK, nullptr},
        {"C:\\" + std::string(64, 'W'), 0x80, 0, KX_ERR_BAD_ARGUMENT, ""},
        {"C:\\" + std::string(200, 'W'), 0x80, 0, KX_ERR_BAD_ARGUMENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowsDir);
        SetIni("windows_dir", c.windowsDir);
        disk_info_tag di{};
        di.biosDriveNumber = c.bios;
        // The Windows partition in the given slot, one other primary before it.
        partition_info_tag other{}, win{};
        other.disk = win.disk = &di;
        other.fsKind = FS_FAT;
        other.tableIndex = 0;
        win.fsKind = FS_NTFS;
        win.tableIndex = c.slot;
        win.flags = PI_WINDOWS_DIR;
        // For slot 0 the Windows partition stands alone in the chain; otherwise the other primary
        // comes first and links to it.
        di.firstPi = c.slot ? &other : &win;
        if (c.slot) other.next = &win;
        disk_info_tag* saved = diFirst;
        diFirst = &di;
        char out[BOOT_ENTRY_SIZE];
        // Filled with non-zero bytes so that the empty string expected on a refusal has to be
        // written by the call itself.
        std::fill(std::begin(out), std::end(out), 'x');
        EXPECT_EQ(ntCreateBootEntry(out, sizeof out), c.result);
        if (c.entry) EXPECT_STREQ(out, c.entry);
        else EXPECT_EQ(std::strlen(out), 99u);
        // The same chain without the flag must fail, which shows that the flag picks the
        // partition, not its file system.
        win.flags = 0;
        EXPECT_EQ(ntCreateBootEntry(out, sizeof out), KX_ERR_NO_WINDOWS_PARTITION);
        // The chain points at locals of this pass, so the global list must be put back before they
        // go out of scope.
        diFirst = saved;
    }
}

}  // namespace
