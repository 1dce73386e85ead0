// A machine for the Win32 tests, made in a temporary folder and loaded
// through NTSIM_MACHINE as the programs load theirs.
#pragma once

#include "diskfixture.h"
#include "testsupport.h"
#include "win32/machine_access.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace win32test {

// Sectors per cylinder, 255 heads of 63 sectors: 16065.
constexpr std::uint64_t kCyl = 255 * 63;
// disk0: C: (Windows), D: and E: (busy), all FAT16; 12 cylinders.
inline const testsupport::Part kC{0x06, 63, 2 * kCyl - 64, true};
// Starts at sector 32130 and takes two cylinders. C ends one sector before it, and E follows
// directly at 64260.
inline const testsupport::Part kD{0x06, 2 * kCyl, 2 * kCyl};
inline const testsupport::Part kE{0x06, 4 * kCyl, 2 * kCyl};
// 192880 sectors. The odd 100 show whether code rounds the disk down to whole cylinders.
inline constexpr std::uint64_t kDisk0Sectors = 12 * kCyl + 100;  // not whole cylinders
// Sector 176715. E ends at 96390, so the faults set up around here cannot disturb the volumes.
inline constexpr std::uint64_t kFaulty = 11 * kCyl;              // beyond the partitions

// Builds the disk images and machine.ini anew for each test, so tests may write to them freely.
// Disk 2 has no image, as the configuration marks its medium absent.
class Win32Machine : public testing::Test {
protected:
    void SetUp() override {
        disk0_ = dir_.path() / "disks/disk0.img";
        testsupport::make_image(disk0_, kDisk0Sectors * 512);
        testsupport::write_layout(disk0_, {kC, kD, kE});
        // D is the volume given a file system here, so tests that write files use it.
        testsupport::make_fat(disk0_, kD, 16, "DATA");
        disk1_ = dir_.path() / "disks/disk1.img";
        testsupport::make_image(disk1_, 2048 * 512);
        std::vector<std::uint8_t> pattern(2048 * 512);
        // Mixes the byte's position with its sector number, so a read from the wrong sector shows:
        // sector 0 starts with 0 and sector 1 with 1. The pattern repeats after 256 sectors.
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
        testsupport::write_bytes(disk1_, 0, pattern);
        testsupport::make_image(dir_.path() / "disks/disk3.img", 2048 * 512);
        write_ini("");
    }
    // Closes handles and drops the machine while the temporary folder still exists.
    void TearDown() override { win32::ResetForTests(); }

    // The machine.ini of the fixture with `extra` lines appended; the next
    // call loads it afresh.
    void write_ini(const std::string& extra) {
        const std::string f = std::to_string(kFaulty);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before a machine can load it.
        std::ofstream(dir_.path() / "machine.ini", std::ios::binary)
            << "[system]\n"
               "windows_dir = C:\\WINNT\n"
               "service_pack = 3\n"
               "[disk0]\npath = disks/disk0.img\n"
               "[disk1]\npath = disks/disk1.img\nread_only = 1\ngeometry = 2,16,64\nbios = 0x81\n"
               "[disk2]\nmedia = absent\n"
               "[disk3]\npath = disks/disk3.img\nmedia = removable\n"
               "[volumes]\nbusy = E\n"
               "[faults]\n"
               "disk0.read." + f + " = 23\n"
               "disk0.write." + std::to_string(kFaulty + 1) + " = 29\n"
               "disk0.read." + std::to_string(kFaulty + 8) + "-" + std::to_string(kFaulty + 9) + " = 31\n"
               "disk0.short." + std::to_string(kFaulty + 20) + " = 1\n"
            << extra;
        testsupport::use_machine(dir_.path());
        // Without the reset, a machine loaded earlier would stay in use and the new file would go
        // unread.
        win32::ResetForTests();
    }

    testsupport::TempDir dir_;
    std::filesystem::path disk0_, disk1_;
};

// Shares writing but not reading by default; tests of sharing and access pass their own values.
inline HANDLE open_disk(int n, DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD share = FILE_SHARE_WRITE) {
    std::string name = "\\\\.\\PhysicalDrive" + std::to_string(n);
    return CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// 'D' becomes \\.\D:, without a trailing backslash, which names the volume itself and not its root
// folder.
inline HANDLE open_volume(char letter) {
    std::string name = std::string("\\\\.\\") + letter + ":";
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Positions are absolute bytes, so sector n of a 512-byte disk is at n * 512.
inline BOOL seek(HANDLE h, std::uint64_t byte) {
    LARGE_INTEGER d;
    d.QuadPart = static_cast<LONGLONG>(byte);
    return SetFilePointerEx(h, d, nullptr, FILE_BEGIN);
}

}  // namespace win32test
