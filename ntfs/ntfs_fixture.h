// Test fixture of the NTFS engine: a machine whose second disk holds one
// NTFS partition made by our formatter, the disk library opened on it, and
// ntfs-3g's tools run on a copy of the partition's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxswitch.h"
#include "diskfixture.h"
#include "disklib.h"
#include "ntfs/ntfs_format.h"
#include "ntfs/ntfs_volume.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "win32/win32.h"

namespace ntfstest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// First sector of the partition on the disk. The image helpers below add it, so their callers
// count sectors and bytes from the partition's start.
constexpr std::uint32_t PART_START = 63;

// The same size and seed give the same bytes, so a test can rebuild what it wrote instead of
// keeping it. A shorter pattern is a prefix of a longer one with the same seed. Bits 16 to 23 of
// the state are taken because the low bits of such a generator repeat quickly.
inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// Widens char by char without decoding, so it suits ASCII labels only.
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class NtfsDisk : public ::testing::Test {
public:
    testsupport::TempDir tmp;
    testsupport::RecordingBridge bridge;
    fs::path machineDir;
    fs::path img;
    fs::path part;  // the partition alone, for the tools
    // Set by MakeDisk; Extract takes the length of its copy from it.
    std::uint32_t partSectors = 0;
    std::vector<std::string> args{"A:\\ARDENTIX\\ardentix.exe"};
    std::vector<char*> argv;
    // Set before the library open is tried, so TearDown closes the library even when that open
    // reports an error.
    bool opened = false;
    // Owned here: Volume adds, Drop removes, TearDown deletes what is left.
    std::vector<NTFS_VOLUME*> volumes;

    void SetUp() override {
        machineDir = tmp.path() / "machine";
        testsupport::make_machine(machineDir, "fat");
        img = machineDir / "disks" / "disk1.img";
        part = tmp.path() / "part.img";
    }

    // Volumes go first, then handles, then the library they were opened through. The flags, engine
    // arguments and win32 state are process-wide and would otherwise carry over into the next
    // test.
    void TearDown() override {
        for (NTFS_VOLUME* v : volumes) delete v;
        volumes.clear();
        kxCloseAllHandles();
        if (opened) kxLibClose();
        gulKxFlags = 0;
        kxSetEngineArgs(0, nullptr);
        win32::ResetForTests();
    }

    void WriteTable(std::uint8_t type, std::uint32_t start, std::uint32_t sectors) {
        testsupport::write_first_entry(img, type, start, sectors);
    }

    // One NTFS partition of `sectors` at sector 63 (type 7), not yet formatted.
    void MakeDisk(std::uint32_t sectors) {
        partSectors = sectors;
        // Whole cylinders of 255 * 63 = 16065 sectors, with more than one to spare after the
        // partition. For 16065 * 5 - 63 sectors the sum is 80325, which gives 5 + 2 = 7 cylinders.
        std::uint64_t diskSectors = ((PART_START + sectors) / 16065 + 2) * 16065ull;
        testsupport::make_image(img, diskSectors * 512);
        WriteTable(0x07, PART_START, sectors);
    }

    // A failed open is only recorded as a test failure and the lookup still runs, so callers check
    // the result for null.
    partition_info_tag* Open(const std::string& faults = "") {
        testsupport::add_disk1(machineDir, "geometry = auto\n", faults);
        opened = true;
        EXPECT_EQ(testsupport::open_disk_library(machineDir, args, argv), KX_OK);
        return FindPi(PART_START);
    }

    static partition_info_tag* FindPi(std::uint32_t start) { return testsupport::disk1_partition(start); }

    // The library closed and opened again with `faults` as the machine's
    // fault map (an earlier map goes: it is the file's last section); the
    // partition's record.
    partition_info_tag* ReopenWith(const std::string& faults) {
        kxCloseAllHandles();
        kxLibClose();
        fs::path path = machineDir / "machine.ini";
        Bytes b = testsupport::read_file(path);
        std::string text(b.begin(), b.end());
        // Without an earlier map find gives npos and substr keeps the whole text, so this works on
        // the first call as well as on later ones.
        text = text.substr(0, text.find("\n[faults]")) + "\n[faults]\n" + faults;
        testsupport::write_file(path, Bytes(text.begin(), text.end()));
        win32::ResetForTests();
        EXPECT_EQ(kxLibOpen(), KX_OK);
        return FindPi(PART_START);
    }

    // A formatted volume, the library open on it.
    partition_info_tag* Formatted(std::uint32_t sectors, const std::string& label = "", std::uint32_t spc = 0) {
        MakeDisk(sectors);
        partition_info_tag* pi = Open();
        EXPECT_NE(pi, nullptr);
        if (!pi) return nullptr;
        std::u16string l = U16(label);
        // An empty label is passed as null, and spc 0 lets ntfsFormat choose the cluster size. A
        // failed format is recorded, but the record is still returned.
        EXPECT_EQ(ntfsFormat(pi, label.empty() ? nullptr : l.c_str(), 0, spc), KX_OK);
        return pi;
    }

    // The volume is listed before Init runs, so one whose Init fails is deleted too. Tests of a
    // refused volume pass the code they expect.
    NTFS_VOLUME* Volume(partition_info_tag* pi, int expect = KX_OK) {
        NTFS_VOLUME* v = new NTFS_VOLUME(pi);
        volumes.push_back(v);
        EXPECT_EQ(v->Init(0, 0, 0), expect);
        return v;
    }
    // For a volume that must go before the test ends. It leaves the list first, or TearDown would
    // delete it again.
    void Drop(NTFS_VOLUME* v) {
        std::erase(volumes, v);
        delete v;
    }

    // The partition's bytes into `part`, for the tools; and back.
    void Extract() {
        // A snapshot: what the engine writes afterwards reaches the tools only through another
        // Extract.
        testsupport::write_file(part, testsupport::read_bytes(img, std::uint64_t{PART_START} * 512,
                                                             std::size_t{partSectors} * 512));
    }
    // Overwrites the whole partition in the image, so engine writes made since the last Extract
    // are lost.
    void PutBack() { testsupport::write_bytes(img, std::uint64_t{PART_START} * 512, testsupport::read_file(part)); }

    // The command is taken by value because its first word, which must be there, is replaced by
    // the tool's path.
    testsupport::RunResult Tool(std::vector<std::string> cmd) {
        cmd[0] = testsupport::sbin(cmd[0]);
        return testsupport::run(cmd);
    }
    // The output comes back even after a failing status, which is recorded along with it.
    std::string ToolOk(const std::vector<std::string>& cmd) {
        testsupport::RunResult r = Tool(cmd);
        EXPECT_EQ(r.status, 0) << cmd[0] << " " << (cmd.size() > 1 ? cmd[1] : "") << ": " << r.out;
        return r.out;
    }

    fs::path HostFile(const std::string& name, const Bytes& data) {
        fs::path p = tmp.path() / name;
        testsupport::write_file(p, data);
        return p;
    }

    // Reads the image, not `part`, so no Extract is needed first.
    Bytes Sector(std::uint32_t rel) { return testsupport::read_bytes(img, (std::uint64_t{PART_START} + rel) * 512, 512); }
    // The partition-relative sector of file record n (1024 bytes a record),
    // from the boot sector.
    std::uint32_t RecordSector(std::uint32_t n) {
        const Bytes boot = Sector(0);
        std::uint64_t mft = 0;
        for (int i = 7; i >= 0; --i) mft = (mft << 8) | boot[0x30 + i];
        // With two sectors a cluster and the MFT at cluster 16, record 5 is at 16 * 2 + 2 * 5 =
        // 42. This fits volumes of one or two sectors a cluster; ntfsFormat makes records of 2048
        // or 4096 bytes at four or eight.
        return static_cast<std::uint32_t>(mft * boot[0x0D] + 2 * n);
    }
    void Patch(std::uint64_t relByte, const Bytes& bytes) {
        testsupport::write_bytes(img, std::uint64_t{PART_START} * 512 + relByte, bytes);
    }

    // An empty result may mean an empty file or a failed open; `result` tells them apart.
    static Bytes ReadAll(NTFS_VOLUME* v, const std::string& path, int* result = nullptr) {
        NTFS_FILE_TAG* f = nullptr;
        int r = v->OpenFile(path.c_str(), &f);
        Bytes out;
        if (r == KX_OK) {
            out.resize(v->GetFileSize(f));
            // An empty file skips Read, as its buffer may have no address.
            if (!out.empty()) r = v->Read(f, out.data(), static_cast<u32>(out.size()));
            int c = v->CloseFile(f);
            // The file is closed even after a failed read, and the read's error wins over the
            // close's.
            if (!r) r = c;
        }
        if (result) *result = r;
        return out;
    }
};

}  // namespace ntfstest
