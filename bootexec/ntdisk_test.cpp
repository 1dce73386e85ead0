// The native disk layer: the chains it builds against the windowed build's,
// sector transfers with overlays and faults, locks and the restart.
#include <cstring>
#include <vector>

#include "bootexec/ntdisk.h"
#include "bootexec/ntsystem.h"
#include "bootexec_fixture.h"
#include "core/kxfile.h"
#include "core/kxhandle.h"
#include "core/kxswitch.h"
#include "core/restart.h"
#include "diskfixture.h"

namespace {

using namespace bootexectest;

// Keeps only the lines that describe the chain, so that two builds can be compared as plain text.
// A failing exit status is reported, but the output is still filtered and returned.
std::string chain(const char* program) {
    testsupport::RunResult r = testsupport::run({program});
    EXPECT_EQ(r.status, 0) << program << "\n" << r.out;
    // The trace on standard error is the windowed one's own; the chains are
    // the lines that begin with "disk" or a blank.
    std::string lines;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        // rfind with position 0 can match only at the start, so this is a prefix test. Lines
        // starting with kxLibOpen are kept too, and a difference there fails the comparison.
        if (line.rfind("disk ", 0) == 0 || line.rfind("  ", 0) == 0 || line.rfind("kxLibOpen", 0) == 0) lines += line + "\n";
        at = end + 1;
    }
    return lines;
}

class NativeDisk : public BootTest {};

TEST_F(NativeDisk, TheChainEqualsTheWindowedBuildsOnTheMixedMachine) {
    make("mixed");
    std::string win32 = chain(CHAINDUMP_WIN32);
    // Two empty outputs would also be equal; finding letter E first shows that there is a chain to
    // compare.
    EXPECT_NE(win32.find("letter E"), std::string::npos) << win32;
    EXPECT_EQ(chain(CHAINDUMP_NATIVE), win32);
}

TEST_F(NativeDisk, ARemovableDriveWithoutMediaIsPassedOver) {
    // The mixed machine's second disk as disk 2, behind an empty drive.
    std::filesystem::path m = make("mixed");
    std::ifstream in(m / "machine.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string ini = ss.str();
    std::size_t d1 = ini.find("[disk1]");
    ASSERT_NE(d1, std::string::npos);
    // Only the 7 characters of the header are replaced: the empty drive takes the name disk1, and
    // the keys that followed the old header now belong to disk2.
    ini.replace(d1, 7, "[disk1]\nmedia = absent\n\n[disk2]");
    std::ofstream(m / "machine.ini", std::ios::trunc) << ini;
    nt::testing::ResetForTests();
    // The empty drive is counted though the chain leaves it out, so disk numbers can have gaps and
    // the count is not the length of the chain.
    EXPECT_EQ(QueryNumDisksNtBoot(), 3u);
    std::string native = chain(CHAINDUMP_NATIVE);
    EXPECT_NE(native.find("disk 0:"), std::string::npos) << native;
    EXPECT_NE(native.find("disk 2:"), std::string::npos) << native;
    EXPECT_EQ(native.find("disk 1:"), std::string::npos) << native;
    EXPECT_EQ(native, chain(CHAINDUMP_WIN32));
}

class NativeTransfers : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        img_ = dir_.path() / "disks/disk0.img";
        testsupport::make_image(img_, 1024 * 512);
        std::vector<std::uint8_t> pattern(1024 * 512);
        // Each byte holds its sector number modulo 256, so the first byte of a read tells where it
        // came from: sector 73 is filled with 73. The sectors checked this way are all below 256.
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i / 512);
        testsupport::write_bytes(img_, 0, pattern);
        std::ofstream(dir_.path() / "machine.ini")
            << "[disk0]\npath = disks/disk0.img\n[faults]\ndisk0.read.100 = 23\ndisk0.write.200 = 23\n"
               "disk0.short.300 = 1\n";
        testsupport::use_machine(dir_.path());
        nt::testing::ResetForTests();
        char16_t name[] = u"\\Device\\Harddisk0\\Partition0";
        nt::UNICODE_STRING u{};
        nt::RtlInitUnicodeString(&u, name);
        nt::OBJECT_ATTRIBUTES oa{};
        nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        nt::IO_STATUS_BLOCK io{};
        ASSERT_EQ(nt::NtCreateFile(&di_.handle, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, &oa, &io,
                                   nullptr, 0, nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE, nt::FILE_OPEN,
                                   nt::FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
                  nt::STATUS_SUCCESS);
    }
    std::filesystem::path img_;
    disk_info_tag di_{};
};

TEST_F(NativeTransfers, OverlaysFaultsAndShortTransfers) {
    std::vector<std::uint8_t> buf(2 * 512);
    // With DI_DISKMGR_SHIFT sector 10 is read from 10 + 63 = 73. Two sectors from 1023 would end
    // at 1025 on a disk of 1024, and two from 99 or 299 run into the fault set at 100 or 300. With
    // EZ-Drive a single read of sector 0 gets sector 1, while two sectors from 0 are refused with
    // the read fault code in both directions.
    struct Case {
        const char* what;
        u32 flags;
        bool write;
        u32 sector;
        u32 count;
        KXRESULT result;
        int firstByte;  // the sector number the data came from
    } cases[] = {
        {"plain", 0, false, 10, 1, KX_OK, 10},
        {"EZ-Drive: sector 0 is sector 1", DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1, false, 0, 1, KX_OK, 1},
        {"EZ-Drive: two sectors from 0", DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1, false, 0, 2, KX_ERR_READ_FAULT, -1},
        {"EZ-Drive: writing them", DI_EZDRIVE | DI_EZDRIVE_MBR_IN_1, true, 0, 2, KX_ERR_READ_FAULT, -1},
        {"Disk Manager: 63 further", DI_DISKMGR | DI_DISKMGR_SHIFT, false, 10, 1, KX_OK, 73},
        {"a bad sector", 0, false, 99, 2, KX_ERR_BAD_SECTOR, -1},
        {"a data error on writing", 0, true, 200, 1, 10000 + 0xC000009Cu, -1},
        {"past the end", 0, false, 1023, 2, 10000 + 0xC0000015u, -1},
        {"a short read", 0, false, 299, 2, KX_ERR_READ_FAULT, -1},
        {"a short write", 0, true, 299, 2, KX_ERR_WRITE_FAULT, -1},
    };
    for (const Case& c : cases) {
        di_.flags = c.flags;
        // 0xEE is 238, a value no case expects, so bytes left over from an earlier case cannot
        // pass for data just read.
        std::memset(buf.data(), 0xEE, buf.size());
        KXRESULT r = c.write ? phyWrite(&di_, c.sector, buf.data(), c.count) : phyRead(&di_, c.sector, buf.data(), c.count);
        EXPECT_EQ(r, c.result) << c.what;
        if (c.firstByte >= 0) {
            EXPECT_EQ(buf[0], c.firstByte) << c.what;
        }
    }
    EXPECT_EQ(kxConvertNtStatusErr(0xC0000034u), 10000 + 0xC0000034u);
    nt::NtClose(di_.handle);
}

class NativeLocks : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        make("mixed");
        ASSERT_EQ(kxLibOpen(), KX_OK);
    }
    static u32 open(char letter) {
        // 99 comes back if the open fails without setting a handle. The check below is an EXPECT
        // because an ASSERT cannot stand in a function that returns a value.
        u32 h = 99;
        EXPECT_EQ(kxLogOpen(kxFindPartFromDL(letter), &h), KX_OK);
        return h;
    }
    // Any result but KX_ERR_NT_MISMATCH counts as not held, other failures included.
    static bool systemHeld() {
        PARTITION_INFORMATION info{};
        // The system's own open of the volume for writing is refused while the lock is held.
        return ntGetPartitionInfoFromDL('C', &info, sizeof info) == KX_ERR_NT_MISMATCH;
    }
};

TEST_F(NativeLocks, TheWindowsPartitionHoldsTheSystemOff) {
    partition_info_tag* c = kxFindPartFromDL('C');
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & PI_WINDOWS_DIR);
    EXPECT_TRUE(c->flags & PI_SYSTEM);
    u32 h = open('C');
    ASSERT_EQ(kxLogLock(h), KX_OK);
    EXPECT_TRUE(systemHeld());
    EXPECT_EQ(kxLogLock(h), KX_ERR_ALREADY_LOCKED);
    EXPECT_EQ(kxFileOpen("C:\\NEW.TXT", "w"), nullptr);  // the system cannot write there now
    ASSERT_EQ(kxLogUnlock(h, 0), KX_OK);
    EXPECT_FALSE(systemHeld());
    EXPECT_EQ(kxLogUnlock(h, 0), KX_ERR_ALREADY_UNLOCKED);

    // Quarantined: the system lock stays; later locks are logical only.
    ASSERT_EQ(kxLogLock(h), KX_OK);
    ASSERT_EQ(kxLogUnlock(h, UNLOCK_QUARANTINE), KX_OK);
    EXPECT_TRUE(c->flags & PI_QUARANTINED);
    EXPECT_TRUE(gulKxFlags & KXF_FORCE_REBOOT);
    EXPECT_TRUE(systemHeld());
    // Locking and unlocking succeed as before, yet the system is still held afterwards: an unlock
    // with flag 0 does not undo the quarantine.
    ASSERT_EQ(kxLogLock(h), KX_OK);
    ASSERT_EQ(kxLogUnlock(h, 0), KX_OK);
    EXPECT_TRUE(systemHeld());
    kxLogClose(h);
    EXPECT_EQ(kxLibClose(), KX_ERR_MUST_REBOOT);
    EXPECT_NE(nt::testing::ScreenTranscript().find("kxLibClose ERROR: should not be called with quarantined drives."),
              std::string::npos);
    EXPECT_NE(diFirst, nullptr);
}

TEST_F(NativeLocks, OtherPartitionsAndTheProgramsOwnVolume) {
    u32 g = open('G');
    ASSERT_EQ(kxLogLock(g), KX_OK);
    EXPECT_EQ(kxFindPartFromDL('G')->lockHandle, nullptr);  // a logical lock only
    EXPECT_FALSE(systemHeld());
    ASSERT_EQ(kxLogUnlock(g, 0), KX_OK);
    char self[] = "G:\\ARDBOOT.EXE";
    char* argv[] = {self, nullptr};
    kxSetEngineArgs(1, argv);
    EXPECT_EQ(kxLogLock(g), KX_ERR_RUNNING_FROM_DRIVE);
    kxSetEngineArgs(0, nullptr);
    kxLogClose(g);
    EXPECT_EQ(kxLogLock(7), KX_ERR_BAD_HANDLE);
    // This test never locks C: itself; the quarantine call alone takes the volume from the system.
    EXPECT_EQ(ntQuarantineWinDir(), KX_OK);
    EXPECT_TRUE(systemHeld());
}

TEST_F(NativeLocks, TheRestartDriverRestartsTheMachine) {
    // EXPECT_EXIT runs kxReboot in a child process, so its exit does not end the test run. What it
    // did is read back from a file, since memory changed in the child is not seen here.
    EXPECT_EXIT(kxReboot(""), testing::ExitedWithCode(0), "");
    std::ifstream f(folder_ / "state" / "restart");
    std::string line;
    std::getline(f, line);
    EXPECT_NE(line.find("KXNTDRV"), std::string::npos) << line;
}

}  // namespace
