// Partition operations on the live disks of the "mixed" machine, checked
// with the tools others wrote: sfdisk for the tables, fsck.fat on a copy of
// the partition, mtools for labels and files.
//
// Disk 0: C: FAT16 63+32067, free 32130+16065, G: FAT12 48195+16065,
// extended 64260+112455 with a FAT32 logical 64323+80262, free 144585+16065
// and ext2 160713+16002.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_engine.h"

namespace enapitest {

constexpr u32 CYL = 16065;
constexpr u32 C_START = 63;
constexpr u32 FREE0_START = 32130;
constexpr u32 G_START = 48195;
constexpr u32 G_COUNT = 16065;
constexpr u32 FAT32_START = 64323;
constexpr u32 LOGICAL_FREE_START = 144585;

using entest::SfPart;

class PartOps : public entest::EngineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("mixed");
        Open();
    }
    // A fresh machine of the layout in place of the one the test has.
    void Remake(const std::string& layout) {
        CloseLibrary();
        std::filesystem::remove_all(tmp_.path() / "m");
        Make(layout);
    }
    // Volumes with open files: their lock fails.
    void Busy(const std::string& letters) {
        CloseLibrary();
        SetIni("busy", letters);
        Open();
    }

    partition_info_tag* At(int disk, u32 start) {
        for (partition_info_tag* p = GetDi(disk)->firstPi; p; p = p->next)
            if (p->startSector == start && p->fsKind != FS_EPBR) return p;
        ADD_FAILURE() << "no record at " << start;
        return nullptr;
    }
    partition_info_tag* FreeAt(int disk, u32 sector) {
        for (partition_info_tag* p = GetDi(disk)->firstPi; p; p = p->next)
            if (kxIsFree(p) && p->startSector <= sector && sector < kxPiEnd(p)) return p;
        ADD_FAILURE() << "no free space at " << sector;
        return nullptr;
    }

    // The device the system links a drive letter to; empty when none.
    static std::string Device(char letter) {
        char name[3] = {letter, ':', '\0'};
        char target[512] = {};
        if (!QueryDosDeviceA(name, target, sizeof target)) return "";
        return target;
    }

    // The partitions sfdisk --json lists, by start.
    std::vector<SfPart> Table(int disk) const { return entest::SfdiskTable(Image(disk)); }
    // The table's partition at start; size 0 when there is none.
    SfPart Entry(int disk, std::uint64_t start) const { return entest::SfdiskEntry(Image(disk), start); }

    std::string At(int disk, u32 start, bool) const {
        return ImageAt(disk, start);
    }
    // fsck.fat -n over a copy of the partition: its exit status and output.
    testsupport::RunResult Fsck(int disk, u32 start, u32 count) const { return FsckCopy(disk, start, count); }
    std::string Label(int disk, u32 start) const {
        auto r = testsupport::run({"mlabel", "-s", "-i", At(disk, start, true), "::"});
        return r.out;
    }
    std::string Type(int disk, u32 start, const std::string& path, int* status = nullptr) const {
        auto r = testsupport::run({"mtype", "-i", At(disk, start, true), "::" + path});
        if (status) *status = r.status;
        return r.out;
    }
    void Put(int disk, u32 start, const std::string& path, const std::string& text) const {
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", At(disk, start, true), local.string(), "::" + path});
        ASSERT_EQ(r.status, 0) << r.out;
    }
};

}  // namespace enapitest
