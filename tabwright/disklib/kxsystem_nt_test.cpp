/*
 * Drives the library's start, transfer, reboot and drive-map calls against a simulated machine and
 * compares the results with the bytes on its disks. A library test sets up its disks and their
 * settings first, then loads the machine, and only then starts the disk system, which looks for
 * drives at that moment. Data is put on a disk or read back from it without the library, so a
 * wrong offset in the transfer code cannot cancel itself out. The geometry check is tested by
 * itself, with hand-made driver answers and no machine.
 */
#include "disklib_fixture.h"

#include "win32/system.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace twtest {
namespace {

using NtLibrary = LibraryMachine;

// The sector index, i >> 9, has to be in the sum: 512 x 7 is 14 x 256, so i * 7 alone repeats in
// each sector and a transfer off by whole sectors would still compare equal.
std::vector<u8> pattern(std::size_t bytes, u8 seed) {
    std::vector<u8> p(bytes);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<u8>(i * 7 + seed + (i >> 9));
    return p;
}

TEST_F(NtLibrary, ListsDrivesUpToTheFirstMissingNumber) {
    makeDisk(0, 10);
    makeDisk(1, 20);
    makeDisk(2, 1023);
    // The numbers are tried in order and the first one that will not open ends the list, so disk 4
    // is not found and the count is 3, not 4.
    makeDisk(4, 5);  // behind the gap at 3
    diskKeys[1] = "geometry = 20,16,63\n";
    load();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    EXPECT_EQ(gDiskSystem->driveCount, 3);
    ASSERT_NE(GetDrive(2), nullptr);
    EXPECT_EQ(GetDrive(3), nullptr);
    EXPECT_EQ(GetDrive(1)->heads, 16u);
    EXPECT_EQ(GetDrive(1)->sectorsPerTrack, 63u);
    EXPECT_EQ(GetDrive(1)->cylinders, 20u);
    EXPECT_EQ(GetDrive(2)->number, 2);
    // 1023 cylinders of 255 x 63 sectors are 16434495 sectors; at 2048 sectors to the megabyte
    // that is 8024.65, cut down to 8024.
    EXPECT_EQ(GetDrive(2)->SizeMB(), 8024u);
    EXPECT_EQ(StopDiskSystem(), KXD_OK);
    EXPECT_EQ(gDiskSystem, nullptr);
}

TEST_F(NtLibrary, StartFailures) {
    load();  // no disk at all
    EXPECT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_NO_DRIVE);
    // A failed start must leave the global pointer null, because callers have nothing else to tell
    // them that there is no system to use or stop.
    EXPECT_EQ(gDiskSystem, nullptr);
    // A machine that cannot be loaded reports no platform.
    testsupport::use_machine(dir.path() / "nowhere");
    win32::ResetForTests();
    EXPECT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_UNSUPPORTED_PLATFORM);
}

TEST(EditorGeometry, OnlySoundAnswersMakeADrive) {
    struct Case {
        const char* what;
        LONGLONG cylinders;
        DWORD heads, spt, bytes, answered;
        bool accepted;
    };
    // Each refused case spoils one value of the usual one. A full DISK_GEOMETRY is 24 bytes, so 20
    // means that the driver left the tail unfilled. The last two cases lie on either side of the
    // 32-bit limit of KXGeometry's cylinder count: 0xFFFFFFFF is kept and 0x100000000, which would
    // be cut to 0, is refused.
    const Case cases[] = {
        {"usual", 1023, 255, 63, 512, 24, true},
        {"2048-byte sectors", 1023, 255, 63, 2048, 24, false},
        {"short answer", 1023, 255, 63, 512, 20, false},
        {"no heads", 1023, 0, 63, 512, 24, false},
        {"no sectors per track", 1023, 255, 0, 512, 24, false},
        {"cylinders past 32 bits", 0x100000000LL, 255, 63, 512, 24, false},
        {"largest cylinder count", 0xFFFFFFFFLL, 255, 63, 512, 24, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DISK_GEOMETRY g{};
        g.Cylinders.QuadPart = k.cylinders;
        g.TracksPerCylinder = k.heads;
        g.SectorsPerTrack = k.spt;
        g.BytesPerSector = k.bytes;
        KXGeometry out{};
        ASSERT_EQ(AcceptGeometry(g, k.answered, &out), k.accepted);
        // The output is looked at only for an accepted answer; what a refusal leaves in it is not
        // part of the contract.
        if (k.accepted) {
            EXPECT_EQ(out.cylinders, static_cast<u32>(k.cylinders));
            EXPECT_EQ(out.heads, k.heads);
            EXPECT_EQ(out.sectorsPerTrack, k.spt);
        }
    }
}

TEST_F(NtLibrary, ReadsAndWritesWholeSectors) {
    makeDisk(0, 2);
    const std::vector<u8> before = pattern(8 * 512, 3);
    testsupport::write_bytes(disk(0), 100 * 512, before);
    load();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    KXDrive* d = GetDrive(0);
    std::vector<u8> got(8 * 512);
    ASSERT_EQ(gDiskSystem->ReadSectors(d, 100, got.data(), 8), KXD_OK);
    EXPECT_EQ(got, before);
    const std::vector<u8> after = pattern(3 * 512, 9);
    // Three sectors from 2 * kCyl - 3 end exactly on the last sector of a two-cylinder disk, the
    // furthest place where such a write still fits.
    ASSERT_EQ(gDiskSystem->WriteSectors(d, 2 * kCyl - 3, after.data(), 3), KXD_OK);
    EXPECT_EQ(testsupport::read_bytes(disk(0), (2 * kCyl - 3) * 512, after.size()), after);
}

// A power cut that loses what the drive had not yet flushed, at the write
// after a save: the saved sectors are on the disk all the same.
TEST_F(NtLibrary, ASavedWriteOutlivesACutAtTheNextOne) {
    makeDisk(0, 2);
    const std::vector<u8> saved = pattern(512, 5), next = pattern(2 * 512, 6);
    load("[power]\ncut = 2\ncache = reorder\n");
    // The statement runs in a child process, so the kill does not end the test run and the parent
    // can read the disk afterwards. The exit codes tell the failures apart: 1 for the start, 2 for
    // the first write, 3 when the cut never came. Sector 0 survives because WriteSectors flushes
    // before it answers KXD_OK.
    EXPECT_EXIT(
        {
            if (StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0) != KXD_OK) std::exit(1);
            if (gDiskSystem->WriteSectors(GetDrive(0), 0, saved.data(), 1) != KXD_OK) std::exit(2);
            gDiskSystem->WriteSectors(GetDrive(0), 40, next.data(), 2);
            std::exit(3);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(testsupport::read_bytes(disk(0), 0, 512), saved);
    EXPECT_EQ(testsupport::read_bytes(disk(0), 40 * 512, next.size()), next) << "the cut write itself went through";
}

// Every transfer that moves less than asked is a failure, wherever it stops.
TEST_F(NtLibrary, ShortAndFailedTransfersFail) {
    makeDisk(0, 2);
    makeDisk(1, 1);
    diskKeys[1] = "read_only = 1\n";
    load("[faults]\ndisk0.short.505 = 1\ndisk0.read.700 = 23\ndisk0.write.800 = 29\n");
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    KXDrive* d0 = GetDrive(0);
    KXDrive* d1 = GetDrive(1);
    std::vector<u8> buf(16 * 512, 0x5A);
    const u32 end = 2 * kCyl;
    struct Case {
        const char* what;
        KXDrive* drive;
        bool write;
        u32 sector, count, result;
    };
    // The ranges are placed around the faults: 500 to 507 runs over 505, 699 to 700 ends on the
    // read fault, 799 to 802 contains the write fault, and 510 to 517 touches none. At end - 2 two
    // of the four sectors exist, so that read moves some data and must still fail.
    const Case cases[] = {
        {"read stopping short", d0, false, 500, 8, KXD_READ_FAILED},
        {"write stopping short", d0, true, 500, 8, KXD_WRITE_FAILED},
        {"read error", d0, false, 699, 2, KXD_READ_FAILED},
        {"write error", d0, true, 799, 4, KXD_WRITE_FAILED},
        {"read across the end", d0, false, end - 2, 4, KXD_READ_FAILED},
        {"read past the end", d0, false, end, 1, KXD_READ_FAILED},
        {"write past the end", d0, true, end, 1, KXD_WRITE_FAILED},
        {"write to a read-only disk", d1, true, 0, 1, KXD_WRITE_FAILED},
        {"read of nothing", d0, false, 0, 0, KXD_READ_FAILED},
        {"read clear of the faults", d0, false, 510, 8, KXD_OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        u32 r = k.write ? gDiskSystem->WriteSectors(k.drive, k.sector, buf.data(), k.count)
                        : gDiskSystem->ReadSectors(k.drive, k.sector, buf.data(), k.count);
        EXPECT_EQ(r, k.result);
    }
    // The short write moved nothing past the fault, and nothing reached the read-only disk.
    EXPECT_EQ(testsupport::read_bytes(disk(0), 505 * 512, 512), std::vector<u8>(512, 0));
    EXPECT_EQ(testsupport::read_bytes(disk(1), 0, 512), std::vector<u8>(512, 0));
}

// count x 512 must fit 32 bits; such a count is refused before any transfer.
TEST_F(NtLibrary, CountsBeyondFourGigabytesAreRefused) {
    makeDisk(0, 1);
    load();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    u8 small[512];
    // 0x800000 x 512 is exactly 2 to the 32nd, which a 32-bit byte count would turn into 0;
    // 0x7FFFFF is the largest count let through. The buffer holds a single sector, so the refusal
    // has to come before any byte moves.
    EXPECT_EQ(gDiskSystem->ReadSectors(GetDrive(0), 0, small, 0x800000), KXD_READ_FAILED);
    EXPECT_EQ(gDiskSystem->WriteSectors(GetDrive(0), 0, small, 0xFFFFFF), KXD_WRITE_FAILED);
    // The count keeps its low 24 bits: 0x1000001 is one sector.
    EXPECT_EQ(gDiskSystem->ReadSectors(GetDrive(0), 0, small, 0x1000001), KXD_OK);
}

TEST_F(NtLibrary, RebootNeedsTheShutdownPrivilege) {
    makeDisk(0, 1);
    load("", "admin = 0\n");
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    win32::ExitHook old = win32::SetExitHook(recordExit);
    // AdjustTokenPrivileges can return success without granting the privilege, so Reboot judges by
    // GetLastError and stops before it asks Windows to restart.
    EXPECT_EQ(gDiskSystem->Reboot(), KXD_REBOOT_NT_FAILED);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state/restart"));
    StopDiskSystem();

    load("", "admin = 1\n");
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    // 99 is a value the restart does not produce, so the 0 found afterwards shows that the exit
    // hook really ran.
    gExitCode = 99;
    EXPECT_EQ(gDiskSystem->Reboot(), KXD_OK);
    EXPECT_EQ(gExitCode, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "state/restart"));
    win32::SetExitHook(old);
}

TEST_F(NtLibrary, DriveMapIsTheFirstDisk) {
    makeDisk(0, 1);
    load();
    ASSERT_EQ(StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0), KXD_OK);
    // Both start at 7 so that the zeros below prove the call stored them.
    u16 bios = 7;
    u32 start = 7;
    EXPECT_EQ(gDiskSystem->GetDriveMapInfo('C', &bios, &start), KXD_OK);
    EXPECT_EQ(bios, 0);
    EXPECT_EQ(start, 0u);
}

}  // namespace
}  // namespace twtest
