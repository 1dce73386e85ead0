// Test fixture of the FAT volume tests: a disk image with FAT partitions
// made by mkfs.fat and filled by mtools, a machine that serves it, the disk
// library opened on it, and the checks of the real tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cstdlib>

#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxswitch.h"
#include "diskfixture.h"
#include "disklib.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "win32/win32.h"

namespace fattest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t PART_START = 63;

// Bytes that repeat with a period no cluster size divides, so a cluster
// read from the wrong place shows.
inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// Public: the tables of damage patches reach in from outside.
class FatDisk : public ::testing::Test {
public:
    testsupport::TempDir tmp;
    testsupport::RecordingBridge bridge;
    fs::path machineDir;
    fs::path img;  // disk 1 of the machine, the disk under test
    std::uint32_t partSectors = 0;
    std::vector<std::string> args{"A:\\ARDENTIX\\ardentix.exe"};
    std::vector<char*> argv;
    bool opened = false;
    std::vector<FAT_VOLUME*> volumes;

    // A machine with its system disk (C: with the Windows directory); the
    // disk under test becomes its second disk.
    void SetUp() override {
        machineDir = tmp.path() / "machine";
        testsupport::make_machine(machineDir, "fat");
        img = machineDir / "disks" / "disk1.img";
        // Partitions of ours need not start on a track of mtools' liking.
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }

    void TearDown() override {
        for (FAT_VOLUME* v : volumes) delete v;
        volumes.clear();
        kxCloseAllHandles();
        if (opened) kxLibClose();
        gulKxFlags = 0;
        kxSetEngineArgs(0, nullptr);
        win32::ResetForTests();
    }

    // One primary table entry with its CHS addresses in a geometry of h
    // heads and s sectors per track, as the disk library checks them.
    void WriteTable(std::uint8_t type, std::uint32_t start, std::uint32_t sectors, std::uint32_t h = 255,
                    std::uint32_t s = 63) {
        testsupport::write_first_entry(img, type, start, sectors, h, s);
    }

    static void Run(const std::vector<std::string>& argv) {
        testsupport::RunResult r = testsupport::run(argv);
        ASSERT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.out;
    }

    // One primary partition of `sectors` at sector 63 with the type byte,
    // formatted with mkfs.fat and the given options. Partitions end on a
    // cylinder as NT lays them out: sectors = 16065 k - 63, k odd (mkfs.fat
    // takes whole kilobytes).
    void MakeFat(std::uint32_t sectors, std::uint8_t type, const std::vector<std::string>& mkfsArgs,
                 std::uint64_t diskSectors = 0) {
        partSectors = sectors;
        // Whole cylinders of the usual 255 x 63 translation, one to spare.
        if (!diskSectors) diskSectors = ((PART_START + sectors) / 16065 + 2) * 16065ull;
        testsupport::make_image(img, diskSectors * 512);
        WriteTable(type, PART_START, sectors);
        std::vector<std::string> cmd{testsupport::sbin("mkfs.fat"), "--offset", std::to_string(PART_START), "-h",
                                     std::to_string(PART_START), "-g", "255/63"};
        cmd.insert(cmd.end(), mkfsArgs.begin(), mkfsArgs.end());
        cmd.push_back(img.string());
        cmd.push_back(std::to_string(sectors / 2));
        Run(cmd);
    }

    std::string Image() const { return img.string() + "@@" + std::to_string(std::uint64_t{PART_START} * 512); }

    // An mtools command on the partition: {"mcopy", "-s", SRC, "::/"}.
    testsupport::RunResult Mtools(std::vector<std::string> cmd) {
        cmd.insert(cmd.begin() + 1, {"-i", Image()});
        return testsupport::run(cmd);
    }
    void MtoolsOk(const std::vector<std::string>& cmd) {
        testsupport::RunResult r = Mtools(cmd);
        ASSERT_EQ(r.status, 0) << cmd[0] << ": " << r.out;
    }

    // The partition alone, for fsck.fat, which has no offset option.
    fs::path Extract() {
        fs::path part = tmp.path() / "part.img";
        testsupport::write_file(part, testsupport::read_bytes(img, std::uint64_t{PART_START} * 512,
                                                             std::size_t{partSectors} * 512));
        return part;
    }
    testsupport::RunResult Fsck() { return testsupport::run({testsupport::sbin("fsck.fat"), "-n", Extract().string()}); }

    Bytes Sector(std::uint32_t rel) { return testsupport::read_bytes(img, (std::uint64_t{PART_START} + rel) * 512, 512); }
    void Patch(std::uint32_t rel, std::uint32_t offset, const Bytes& bytes) {
        testsupport::write_bytes(img, (std::uint64_t{PART_START} + rel) * 512 + offset, bytes);
    }

    // The disk library over the machine with the image as disk 1. Faults
    // name "disk1".
    partition_info_tag* Open(const std::string& faults = "", const std::string& diskExtra = "") {
        testsupport::add_disk1(machineDir, diskExtra.empty() ? "geometry = auto\n" : diskExtra, faults);
        opened = true;
        EXPECT_EQ(testsupport::open_disk_library(machineDir, args, argv), KX_OK);
        return FindPi(PART_START);
    }

    static partition_info_tag* FindPi(std::uint32_t start) { return testsupport::disk1_partition(start); }

    // A volume made and initialised on the record; deleted by TearDown.
    FAT_VOLUME* Volume(partition_info_tag* pi) {
        FAT_VOLUME* v = new FAT_VOLUME(pi);
        volumes.push_back(v);
        EXPECT_EQ(v->Init(), KX_OK);
        return v;
    }
    void Drop(FAT_VOLUME* v) {
        std::erase(volumes, v);
        delete v;
    }

    // The whole content of a file through the volume.
    static Bytes ReadAll(FAT_VOLUME* v, const std::string& path, int* result = nullptr) {
        FAT_FILE* f = nullptr;
        int r = v->OpenFile(path.c_str(), &f, 0);
        Bytes out;
        if (r == KX_OK) {
            out.resize(f->entry.GetSize());
            r = v->Read(f, out.data(), static_cast<u32>(out.size()));
        }
        delete f;
        if (result) *result = r;
        return out;
    }

    static int WriteAll(FAT_VOLUME* v, const std::string& path, const Bytes& data, std::size_t chunk = 0) {
        if (int r = v->FileCreate(path.c_str(), FAT_ATTR_ARCHIVE)) return r;
        FAT_FILE* f = nullptr;
        if (int r = v->OpenFile(path.c_str(), &f, 0)) return r;
        int r = KX_OK;
        if (!chunk) chunk = data.size();
        for (std::size_t at = 0; at < data.size() && r == KX_OK; at += chunk) {
            std::size_t n = std::min(chunk, data.size() - at);
            r = v->Write(f, data.data() + at, static_cast<u32>(n));
        }
        delete f;
        return r;
    }

    // The FAT entry of cluster c in copy `copy`, read from the disk.
    std::uint32_t DiskFatEntry(FAT_VOLUME* v, std::uint32_t c, std::uint32_t copy = 0) {
        FAT_VARS* vars = v->vars;
        std::uint64_t base = std::uint64_t{vars->reservedSects} + std::uint64_t{copy} * vars->sectsPerFat;
        std::uint64_t at = (std::uint64_t{PART_START} + base) * 512;
        if (vars->fatType == FAT_TYPE_32) return kxGetLe32(testsupport::read_bytes(img, at + 4 * c, 4).data()) & 0x0FFFFFFF;
        if (vars->fatType == FAT_TYPE_16) return kxGetLe16(testsupport::read_bytes(img, at + 2 * c, 2).data());
        Bytes b = testsupport::read_bytes(img, at + c * 3 / 2, 2);
        std::uint16_t w = kxGetLe16(b.data());
        return c & 1 ? w >> 4 : w & 0xFFF;
    }

    void PutDiskFatEntry(FAT_VOLUME* v, std::uint32_t c, std::uint32_t value, std::uint32_t copies = 0xFF) {
        FAT_VARS* vars = v->vars;
        for (std::uint32_t copy = 0; copy < vars->numFats && copy < copies; ++copy) {
            std::uint64_t base = std::uint64_t{vars->reservedSects} + std::uint64_t{copy} * vars->sectsPerFat;
            std::uint64_t at = (std::uint64_t{PART_START} + base) * 512;
            if (vars->fatType == FAT_TYPE_32) {
                Bytes b(4);
                kxPutLe32(b.data(), value);
                testsupport::write_bytes(img, at + 4 * c, b);
            } else if (vars->fatType == FAT_TYPE_16) {
                Bytes b(2);
                kxPutLe16(b.data(), static_cast<std::uint16_t>(value));
                testsupport::write_bytes(img, at + 2 * c, b);
            } else {
                Bytes b = testsupport::read_bytes(img, at + c * 3 / 2, 2);
                std::uint16_t w = kxGetLe16(b.data());
                w = c & 1 ? static_cast<std::uint16_t>((w & 0x000F) | (value << 4))
                          : static_cast<std::uint16_t>((w & 0xF000) | (value & 0xFFF));
                kxPutLe16(b.data(), w);
                testsupport::write_bytes(img, at + c * 3 / 2, b);
            }
        }
    }

    // Where the entry of a path lies on disk (volume sector, byte offset).
    struct Place {
        std::uint32_t sector;
        std::uint32_t offset;
    };
    static Place EntryPlace(FAT_VOLUME* v, const std::string& path, u8 mask = 0) {
        FAT_FILE* f = nullptr;
        EXPECT_EQ(v->OpenFile(path.c_str(), &f, mask), KX_OK) << path;
        if (!f) return {0, 0};
        Place p{v->DirSector(f->entryClust, f->entrySect), f->entryIdx * 32};
        delete f;
        return p;
    }

    // Host files for mcopy.
    fs::path HostFile(const std::string& rel, const Bytes& data) {
        fs::path p = tmp.path() / "host" / rel;
        fs::create_directories(p.parent_path());
        testsupport::write_file(p, data);
        return p;
    }
};

}  // namespace fattest
