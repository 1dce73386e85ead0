// Test fixture of the HPFS engine tests: a machine whose second disk holds
// one primary partition of type 0x07 at sector 63, the disk library opened
// on it, the partition locked, and sector access to the image for patches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_format.h"
#include "hpfs/hpfs_vars.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "umlinux.h"
#include "win32/win32.h"

namespace hpfstest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t PART_START = 63;

class HpfsDisk : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    testsupport::RecordingBridge bridge;
    fs::path machineDir;
    fs::path img;
    std::uint32_t partSectors = 0;
    std::vector<std::string> args{"A:\\ARDENTIX\\ardentix.exe"};
    std::vector<char*> argv;
    bool opened = false;
    std::uint32_t lockHandle = KX_MAX_HANDLES;

    void SetUp() override {
        machineDir = tmp.path() / "machine";
        testsupport::make_machine(machineDir, "fat");
        img = machineDir / "disks" / "disk1.img";
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }

    void TearDown() override {
        Unlock();
        kxFreeHpfsParms();
        kxCloseAllHandles();
        if (opened) kxLibClose();
        gulKxFlags = 0;
        kxSetEngineArgs(0, nullptr);
        win32::ResetForTests();
    }

    // One primary entry of `type` at sector 63 on a disk of `heads` x `spt`
    // tracks (the partition must end on a cylinder: a small cylinder lets
    // any size do), a cylinder or two to spare behind it.
    std::uint32_t heads = 255, spt = 63;
    std::uint64_t diskSectors = 0;
    std::uint32_t spareSectors = 0;  // behind the partition, for grows
    void MakeDisk(std::uint32_t sectors, std::uint32_t h = 255, std::uint32_t s = 63, std::uint8_t type = 0x07) {
        partSectors = sectors;
        heads = h, spt = s;
        const std::uint64_t cyl = std::uint64_t{h} * s;
        diskSectors = ((PART_START + sectors + spareSectors + cyl - 1) / cyl + 2) * cyl;
        testsupport::make_image(img, diskSectors * 512);
        WriteEntry(type, PART_START, sectors);
    }
    void WriteEntry(std::uint8_t type, std::uint32_t start, std::uint32_t sectors) {
        testsupport::write_first_entry(img, type, start, sectors, heads, spt);
    }

    // The disk library over the machine with the image as disk 1.
    partition_info_tag* Open(const std::string& faults = "") {
        testsupport::add_disk1(machineDir,
                               "geometry = " + std::to_string(diskSectors / (std::uint64_t{heads} * spt)) + "," +
                                   std::to_string(heads) + "," + std::to_string(spt) + "\n",
                               faults);
        opened = true;
        EXPECT_EQ(testsupport::open_disk_library(machineDir, args, argv), KX_OK);
        return FindPi(PART_START);
    }
    void Close() {
        Unlock();
        kxCloseAllHandles();
        if (opened) kxLibClose();
        opened = false;
        win32::ResetForTests();
    }
    partition_info_tag* Reopen() {
        Close();
        testsupport::use_machine(machineDir);
        win32::ResetForTests();
        opened = true;
        EXPECT_EQ(kxLibOpen(), KX_OK);
        return FindPi(PART_START);
    }

    static partition_info_tag* FindPi(std::uint32_t start) { return testsupport::disk1_partition(start); }

    void Lock(partition_info_tag* pi) {
        ASSERT_EQ(kxLogOpen(pi, &lockHandle), KX_OK);
        ASSERT_EQ(kxLogLock(lockHandle), KX_OK);
    }
    void Unlock() {
        if (lockHandle == KX_MAX_HANDLES) return;
        kxLogUnlock(lockHandle, 0);
        kxLogClose(lockHandle);
        lockHandle = KX_MAX_HANDLES;
    }
    // Formatted under a lock that is given back afterwards.
    KXRESULT Format(partition_info_tag* pi, const char* label = "HPFSVOL") {
        Lock(pi);
        KXRESULT r = FormatHpfsPartition(pi, label, 0);
        Unlock();
        return r;
    }
    // A partition of `sectors` formatted by the engine.
    partition_info_tag* Formatted(std::uint32_t sectors, const char* label = "HPFSVOL", std::uint32_t h = 255,
                                  std::uint32_t s = 63) {
        MakeDisk(sectors, h, s);
        partition_info_tag* pi = Open();
        EXPECT_NE(pi, nullptr);
        if (!pi) return nullptr;
        EXPECT_EQ(Format(pi, label), KX_OK);
        return pi;
    }

    Bytes Sector(std::uint32_t rel, std::uint32_t count = 1) {
        return testsupport::read_bytes(img, (std::uint64_t{PART_START} + rel) * 512, std::size_t{count} * 512);
    }
    void Patch(std::uint32_t rel, std::uint32_t offset, const Bytes& bytes) {
        testsupport::write_bytes(img, (std::uint64_t{PART_START} + rel) * 512 + offset, bytes);
    }
    static Bytes U32(std::uint32_t v) {
        Bytes b(4);
        kxPutLe32(b.data(), v);
        return b;
    }
    std::uint32_t Super(std::uint32_t off) { return kxGetLe32(Sector(16).data() + off); }
    // The size and type of the partition's table entry as the MBR holds it.
    std::uint32_t EntrySectors() { return kxGetLe32(testsupport::read_bytes(img, 0x1BE + 12, 4).data()); }
    std::uint8_t EntryType() { return testsupport::read_bytes(img, 0x1BE + 4, 1)[0]; }
    // The band bitmap sectors the list names.
    std::vector<std::uint32_t> BandBitmaps() {
        const std::uint32_t n = Super(16), bands = (n + 16383) / 16384;
        Bytes list = Sector(Super(24), 4);
        std::vector<std::uint32_t> out;
        for (std::uint32_t k = 0; k < bands; ++k) out.push_back(kxGetLe32(list.data() + 4 * k));
        return out;
    }
    std::uint32_t Spare(std::uint32_t off) { return kxGetLe32(Sector(17).data() + off); }

    // The partition alone as an image file, for user-mode Linux.
    fs::path Extract(const std::string& name = "part.img") {
        fs::path part = tmp.path() / name;
        testsupport::write_file(part, testsupport::read_bytes(img, std::uint64_t{PART_START} * 512,
                                                             std::size_t{partSectors} * 512));
        return part;
    }
    // Back into the disk image.
    void Restore(const fs::path& part) { testsupport::write_bytes(img, std::uint64_t{PART_START} * 512, testsupport::read_file(part)); }
};

}  // namespace hpfstest
