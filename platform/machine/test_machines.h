// Machines built in a test's temporary folder, without `ntsim create`.
#pragma once

#include "diskfixture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testmachines {

using testsupport::Part;

// Sectors whose bytes differ from sector to sector.
inline std::vector<std::uint8_t> pattern(std::size_t sectors, std::uint8_t seed) {
    std::vector<std::uint8_t> v(sectors * 512);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
    return v;
}

inline void write_ini(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "machine.ini", std::ios::binary) << text;
}

constexpr std::uint64_t kCyl = 255 * 63;

// disk0: C: FAT16 primary, an extended partition with a FAT16 and an ext2
// logical drive, a FAT12 primary. disk1: NTFS primary, an extended partition
// with a FAT32 logical drive, a hidden FAT16 primary, a FAT16 primary.
// disk2: removable with a FAT16 primary.
inline const Part d0_c{0x06, 63, kCyl - 63, true};
inline const Part d0_ext{0x05, kCyl, 2 * kCyl};
inline const Part d0_l1{0x06, kCyl + 63, kCyl - 63};
inline const Part d0_l2{0x83, 2 * kCyl + 63, kCyl - 63};
inline const Part d0_p3{0x01, 3 * kCyl, kCyl};
inline const Part d1_p1{0x07, 63, kCyl - 63};
inline const Part d1_ext{0x0F, kCyl, kCyl};
inline const Part d1_l1{0x0B, kCyl + 63, kCyl - 63};
inline const Part d1_hidden{0x16, 2 * kCyl, kCyl};
inline const Part d1_p4{0x04, 3 * kCyl, kCyl};

inline void two_disk_machine(const std::filesystem::path& folder) {
    testsupport::make_image(folder / "disks/disk0.img", 5 * kCyl * 512);
    testsupport::write_layout(folder / "disks/disk0.img", {d0_c, d0_ext, d0_p3}, {d0_l1, d0_l2});
    testsupport::make_image(folder / "disks/disk1.img", 5 * kCyl * 512);
    testsupport::write_layout(folder / "disks/disk1.img", {d1_p1, d1_ext, d1_hidden, d1_p4}, {d1_l1});
    testsupport::make_image(folder / "disks/disk2.img", 2 * kCyl * 512);
    testsupport::write_layout(folder / "disks/disk2.img", {{0x06, 63, kCyl - 63}});
    write_ini(folder,
              "[system]\nwindows_dir = C:\\WINNT\n"
              "[disk0]\npath = disks/disk0.img\n"
              "[disk1]\npath = disks/disk1.img\nbios = 0x81\n"
              "[disk2]\npath = disks/disk2.img\nmedia = removable\n");
}

// One disk: C: FAT16, a FAT32 primary (no letter on NT 4.0), D: NTFS primary
// (a boot sector only).
inline const Part fs_c{0x06, 63, 2 * kCyl - 64, true};
inline const Part fs_d{0x0B, 2 * kCyl, 5 * kCyl};
inline const Part fs_e{0x07, 7 * kCyl, kCyl};

inline std::string file_machine_ini(const std::string& windows_dir = "C:\\WINNT", const std::string& disk0 = "") {
    return "[system]\nwindows_dir = " + windows_dir + "\n[disk0]\npath = disks/disk0.img\n" + disk0;
}

inline void file_machine(const std::filesystem::path& folder) {
    auto img = folder / "disks/disk0.img";
    testsupport::make_image(img, 8 * kCyl * 512);
    testsupport::write_layout(img, {fs_c, fs_d, fs_e});
    testsupport::make_fat(img, fs_c, 16, "SYSTEM");
    testsupport::make_fat(img, {0x0B, fs_d.start, fs_d.sectors - 1}, 32, "DATA32");
    std::vector<std::uint8_t> ntfs(512, 0);
    std::copy_n("\xEB\x52\x90NTFS    ", 11, ntfs.begin());
    ntfs[510] = 0x55;
    ntfs[511] = 0xAA;
    testsupport::write_bytes(img, fs_e.start * 512, ntfs);
    write_ini(folder, file_machine_ini());
}

}  // namespace testmachines
