/*
 * Runs the Windows 9x disk system against a simulated Windows 98 machine with two disks. SetUp
 * builds the machine and its images; a test then adds faults if it needs them, installs the driver
 * file and starts the library, in that order. Results are compared with the image files directly,
 * so the library's own reads do not vouch for its writes.
 */
#include "disklib_fixture.h"

#include "win32/kxvxd.h"
#include "win32/system.h"

#include <regex>

namespace twtest {
namespace {

// An ntsim machine turned into a Windows 98 one, with a second disk whose
// stated geometry is smaller than the disk.
class Win98Library : public LibraryMachine {
protected:
    void SetUp() override {
        machine = dir.path() / "m";
        testsupport::make_machine(machine, "fat");
        std::string ini = readIni();
        ini = std::regex_replace(ini, std::regex("platform = nt"), "platform = win98");
        // States 2 cylinders, while the image made below holds 10 of the same size.
        ini += "[disk1]\npath = extra.img\ngeometry = 2,16,63\nbios = 0x81\n";
        writeIni(ini);
        testsupport::make_image(machine / "extra.img", 10 * 16 * 63 * 512);
        testsupport::use_machine(machine);
        win32::ResetForTests();
    }

    std::string readIni() {
        std::vector<u8> b = testsupport::read_file(machine / "machine.ini");
        return {b.begin(), b.end()};
    }
    // Resets the simulated Windows after the write, so changes belong before the library is
    // started.
    void writeIni(const std::string& text) {
        testsupport::write_file(machine / "machine.ini", {text.begin(), text.end()});
        win32::ResetForTests();
    }

    // The driver file beside the program, written through the machine's C: volume.
    void installDriver() {
        // CREATE_NEW fails on an existing file, so this works once per machine. The three bytes
        // written are enough for the simulation.
        HANDLE h = CreateFileA("C:\\ARDENTIX\\KXVXD.VXD", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(h, "VXD", 3, &done, nullptr));
        ASSERT_TRUE(CloseHandle(h));
        win32::ResetForTests();
    }

    std::filesystem::path machine;
};

TEST_F(Win98Library, WithoutTheDriverTheStartNamesItsFile) {
    // vwin32 opens and the driver does not, so its error comes back above the base.
    EXPECT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OS_ERROR_BASE + ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(gDiskSystem, nullptr);
}

TEST_F(Win98Library, DrivesComeFromTheDriver) {
    installDriver();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    ASSERT_NE(dynamic_cast<KXWin9xSystem*>(gDiskSystem), nullptr);
    // The search ended at number 2.
    EXPECT_EQ(gDiskSystem->driveCount, 2);
    KXDrive* d0 = GetDrive(0);
    EXPECT_EQ(d0->cylinders, 8u);
    EXPECT_EQ(d0->heads, 255u);
    EXPECT_EQ(d0->sectorsPerTrack, 63u);
    EXPECT_EQ(d0->handle, INVALID_HANDLE_VALUE);
    // The larger of the stated cylinders and what the disk holds.
    EXPECT_EQ(GetDrive(1)->cylinders, 10u);
    EXPECT_EQ(GetDrive(1)->heads, 16u);
    EXPECT_EQ(StopDiskSystem(), KXD_OK);
}

TEST_F(Win98Library, TransfersGoInRequestsOf256Sectors) {
    installDriver();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    // Passing true also clears the counts, so each later call sees only the transfer before it.
    win32::KxVxdRequestCounts(true);
    std::vector<u8> got(600 * 512);
    ASSERT_EQ(gDiskSystem->ReadSectors(GetDrive(0), 10, got.data(), 600), KXD_OK);
    EXPECT_EQ(win32::KxVxdRequestCounts(true), (std::vector<DWORD>{256, 256, 88}));
    EXPECT_EQ(got, testsupport::read_bytes(machine / "disks/disk0.img", 10 * 512, got.size()));

    std::vector<u8> data(300 * 512);
    // i * 13 alone repeats every 256 bytes and would make all sectors alike; the sector number
    // added makes neighbours differ.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 13 + (i >> 9));
    ASSERT_EQ(gDiskSystem->WriteSectors(GetDrive(1), 7, data.data(), 300), KXD_OK);
    EXPECT_EQ(win32::KxVxdRequestCounts(true), (std::vector<DWORD>{256, 44}));
    EXPECT_EQ(testsupport::read_bytes(machine / "extra.img", 7 * 512, data.size()), data);
}

TEST_F(Win98Library, ShortAndFailedRequestsFail) {
    writeIni(readIni() + "[faults]\ndisk1.short.400 = 1\ndisk1.read.900 = 23\n");
    installDriver();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    std::vector<u8> buf(600 * 512);
    // Sector 400 lies in the second request, 256 to 511, and its failure fails the whole read.
    EXPECT_EQ(gDiskSystem->ReadSectors(GetDrive(1), 0, buf.data(), 600), KXD_READ_FAILED);
    EXPECT_EQ(gDiskSystem->WriteSectors(GetDrive(1), 300, buf.data(), 200), KXD_WRITE_FAILED);
    EXPECT_EQ(testsupport::read_bytes(machine / "extra.img", 400 * 512, 512), std::vector<u8>(512, 0));
    // Sector 899 alone is readable; a second sector reaches the fault at 900.
    EXPECT_EQ(gDiskSystem->ReadSectors(GetDrive(1), 899, buf.data(), 1), KXD_OK);
    EXPECT_EQ(gDiskSystem->ReadSectors(GetDrive(1), 899, buf.data(), 2), KXD_READ_FAILED);
    // 10080 is the first sector past the end of the disk.
    EXPECT_EQ(gDiskSystem->ReadSectors(GetDrive(1), 10 * 16 * 63, buf.data(), 1), KXD_READ_FAILED);
}

TEST_F(Win98Library, RebootNeedsNoPrivilege) {
    installDriver();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    // The hook records the exit code in place of ending the test process.
    win32::ExitHook old = win32::SetExitHook(recordExit);
    // A value the reboot does not give, so the 0 below proves that the hook ran.
    gExitCode = 99;
    EXPECT_EQ(gDiskSystem->Reboot(), KXD_OK);
    win32::SetExitHook(old);
    EXPECT_EQ(gExitCode, 0u);
    EXPECT_TRUE(std::filesystem::exists(machine / "state/restart"));
    u16 bios = 0;
    u32 start = 0;
    // The request fails here, yet both outputs are set.
    EXPECT_EQ(gDiskSystem->GetDriveMapInfo('C', &bios, &start), KXD_DRIVE_MAP_FAILED);
    EXPECT_EQ(bios, 255);
    EXPECT_EQ(start, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace twtest
