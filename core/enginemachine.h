// A machine made by ntsim ("fat": FAT16 C: with C:\WINNT and C:\ARDENTIX on
// disk 0) with a first-disk record of the engine opened on it by hand, so a
// test needs neither the whole disk library nor a bridge.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/kxdisk.h"
#include "diskfixture.h"
#include "testsupport.h"
#include "win32/win32.h"

namespace enginetest {

class EngineMachine : public testing::Test {
protected:
    void SetUp() override {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        testsupport::make_machine(dir_.path() / "m", "fat");
        testsupport::use_machine(dir_.path() / "m");
        win32::ResetForTests();
        image_ = dir_.path() / "m/disks/disk0.img";
        std::vector<std::uint8_t> mbr = sector(0);
        cStart_ = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | std::uint32_t{mbr[0x1C9]} << 24;
        ASSERT_NE(cStart_, 0u);
        at_ = image_.string() + "@@" + std::to_string(std::uint64_t{cStart_} * 512);

        disk_ = disk_info_tag{};
        open_disk();
        disk_.heads = 255;
        disk_.sectorsPerTrack = 63;
        disk_.totalSectors = static_cast<u32>(std::filesystem::file_size(image_) / 512);
        savedFirst_ = diFirst;
        diFirst = &disk_;
        win32::OutputDebugStringCapture(true);
    }
    void TearDown() override {
        diFirst = savedFirst_;
        if (disk_.handle && disk_.handle != INVALID_HANDLE_VALUE) CloseHandle(disk_.handle);
        win32::ResetForTests();
    }

    void open_disk() {
        disk_.handle = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(disk_.handle, INVALID_HANDLE_VALUE) << win32::MachineLoadError();
    }
    // Appends lines (a [faults] section, say) to machine.ini and loads the
    // machine again.
    void add_to_ini(const std::string& lines) {
        std::ofstream(dir_.path() / "m/machine.ini", std::ios::app) << "\n" << lines;
        win32::ResetForTests();
        open_disk();
    }

    std::vector<std::uint8_t> sector(std::uint64_t n) const { return testsupport::read_bytes(image_, n * 512, 512); }
    void put_sector(std::uint64_t n, const std::vector<std::uint8_t>& bytes) const {
        testsupport::write_bytes(image_, n * 512, bytes);
    }
    // A file of C: as mtools reads it; ok tells whether it is there.
    std::string mtype(const std::string& path, bool* ok = nullptr) const {
        auto r = testsupport::run({"mtype", "-i", at_, path});
        if (ok) *ok = r.status == 0;
        return r.status == 0 ? r.out : "";
    }
    void mput(const std::string& path, const std::string& text) const {
        auto local = dir_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        ASSERT_EQ(testsupport::run({"mcopy", "-o", "-i", at_, local.string(), path}).status, 0);
    }
    // The debug output since the last call.
    static std::string trace() { return win32::OutputDebugStringCapture(true); }

    testsupport::TempDir dir_;
    std::filesystem::path image_;
    std::string at_;
    std::uint32_t cStart_ = 0;
    disk_info_tag disk_{};
    disk_info_tag* savedFirst_ = nullptr;
};

}  // namespace enginetest
