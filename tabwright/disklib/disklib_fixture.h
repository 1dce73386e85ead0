// Machines for the disk library's tests: disk images in a temporary folder,
// tables written with their CHS addresses, and the library started on them.
#pragma once

#include "disklib/kxchs.h"
#include "disklib/kxsystem.h"
#include "diskfixture.h"
#include "win32/system.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace twtest {

inline constexpr u32 kCyl = 255 * 63;

// One entry by its absolute start; `rel` is what the table stores.
struct Entry {
    u8 type;
    u32 rel;
    u32 size;
    u64 abs;  // absolute start, for the CHS addresses
    u8 boot = 0;
};

// A table sector of four entries with CHS addresses as a 255/63 table writer
// stores them, and the signature.
inline std::vector<u8> tableImage(const std::vector<Entry>& entries) {
    std::vector<u8> s(512, 0);
    KXDrive geometry;
    geometry.heads = 255;
    geometry.sectorsPerTrack = 63;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        u8* p = s.data() + 446 + 16 * i;
        p[0] = e.boot;
        p[4] = e.type;
        LbaToChsBytes(&geometry, static_cast<u32>(e.abs), p + 1);
        const u64 last = e.abs + e.size - 1;
        if (last >= 1024ull * kCyl) {
            p[5] = 254;
            p[6] = 0xFF;
            p[7] = 0xFF;
        } else {
            LbaToChsBytes(&geometry, static_cast<u32>(last), p + 5);
        }
        kxdPut32(p + 8, e.rel);
        kxdPut32(p + 12, e.size);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// Stands for the end of the program that a restart brings.
inline UINT gExitCode = 99;
inline void recordExit(UINT code) { gExitCode = code; }

class LibraryMachine : public testing::Test {
public:
    void TearDown() override {
        StopDiskSystem();
        win32::ResetForTests();
    }

    std::filesystem::path disk(int n) const { return dir.path() / ("disks/disk" + std::to_string(n) + ".img"); }

    // A blank image of whole cylinders for disk n.
    void makeDisk(int n, u32 cylinders) { testsupport::make_image(disk(n), u64{cylinders} * kCyl * 512); }

    void putTable(int n, u64 sector, const std::vector<Entry>& entries) {
        testsupport::write_bytes(disk(n), sector * 512, tableImage(entries));
    }

    // machine.ini with [diskN] for each image made, then `extra`.
    void load(const std::string& extra = "", const std::string& system = "") {
        std::ofstream ini(dir.path() / "machine.ini", std::ios::binary);
        ini << "[system]\n" << system;
        for (int n = 0; n < 32; ++n)
            if (std::filesystem::exists(disk(n)))
                ini << "[disk" << n << "]\npath = disks/disk" << n << ".img\n" << diskKeys[n];
        ini << extra;
        ini.close();
        testsupport::use_machine(dir.path());
        win32::ResetForTests();
    }

    // mkfs.fat over [start, start + sectors) of disk n; one-sector clusters
    // for FAT32, which needs 65525 of them. Fails the test when mkfs.fat
    // sized the volume other than asked.
    void makeFat(int n, u64 start, u32 sectors, int bits, const std::string& label) {
        std::vector<std::string> argv = {testsupport::sbin("mkfs.fat"), "--offset", std::to_string(start), "-h",
                                         std::to_string(start), "-g", "255/63", "-F", std::to_string(bits), "-n",
                                         label};
        if (bits == 32) argv.insert(argv.end(), {"-s", "1"});
        argv.insert(argv.end(), {disk(n).string(), std::to_string(sectors / 2)});
        testsupport::RunResult r = testsupport::run(argv);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<u8> boot = sectorOf(n, start);
        const u32 total = kxdGet16(boot.data() + 19) ? kxdGet16(boot.data() + 19) : kxdGet32(boot.data() + 32);
        ASSERT_EQ(total, sectors) << "mkfs.fat sized the volume at " << start << " otherwise";
    }

    std::vector<u8> sectorOf(int n, u64 sector) { return testsupport::read_bytes(disk(n), sector * 512, 512); }

    testsupport::TempDir dir;
    std::map<int, std::string> diskKeys;  // further lines of a [diskN] section
};

}  // namespace twtest
