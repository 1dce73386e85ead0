// Power cuts during a conversion, each in a process of its own that the
// machine's power line kills at the chosen write: a cut at or before the
// switch leaves the FAT volume whole (fsck.fat, mtools), one after it the
// NTFS volume (ntfsfix, ntfs-3g), every file as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ntfs_convert_fixture.h"

namespace ntfstest {
namespace {

class ConvertCut : public Convert {
public:
    // The conversion in a child process, the machine's [power] section set
    // to `power`; the child's status (killed at a cut).
    int ConvertInChild(const std::string& power) {
        PutBack();
        std::error_code ec;
        for (const char* name : {"power", "power.log", "power-off"}) fs::remove(machineDir / "state" / name, ec);
        // Each child adds the disk to the machine as it was at first.
        if (baseIni.empty()) baseIni = testsupport::read_file(machineDir / "machine.ini");
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            testsupport::write_file(machineDir / "machine.ini", baseIni);
            testsupport::add_disk1(machineDir, "geometry = auto\n", "");
            Bytes ini = testsupport::read_file(machineDir / "machine.ini");
            std::string text(ini.begin(), ini.end());
            text += "\n[power]\n" + power;
            testsupport::write_file(machineDir / "machine.ini", Bytes(text.begin(), text.end()));
            int r = testsupport::open_disk_library(machineDir, args, argv);
            partition_info_tag* p = r == KX_OK ? FindPi(PART_START) : nullptr;
            NTFS_CONVERT_REPORT report;
            r = p ? ntfsConvertFat(p, &report) : -1;
            _exit(r == KX_OK ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        Extract();
        return status;
    }

    Bytes baseIni;

    std::string Oem() {
        Bytes b = testsupport::read_file(part);
        return std::string(b.begin() + 3, b.begin() + 11);
    }
};

// FAT32 (its root a chain) with a folder whose names take an extension record.
TEST_F(ConvertCut, AFat32ConversionIsWholeOnOneSideOfEveryCut) {
    MakeFat(16065 * 5 - 63, "32", "1");
    Put("/First file of the volume.txt", Pattern(30000, 1));
    const std::string folder = "/" + std::string(230, 'x');
    MtoolsOk({"mmd", "::" + folder});
    for (int i = 0; i < 12; ++i) Put(folder + "/entry " + Padded(i) + ".txt", Pattern(500 + i, 2 + i));
    const std::map<std::string, Bytes> before = FatFiles();
    const Bytes fat = testsupport::read_file(part);

    ASSERT_EQ(ConvertInChild("log = 1\n"), 0);
    std::uint64_t count = 0, switchAt = 0;
    std::istringstream log([&] {
        Bytes b = testsupport::read_file(machineDir / "state" / "power.log");
        return std::string(b.begin(), b.end());
    }());
    const std::string boot = " disk1 " + std::to_string(PART_START) + " 1";
    for (std::string line; std::getline(log, line);) {
        std::uint64_t n = std::strtoull(line.c_str(), nullptr, 10);
        if (!n) continue;  // a flush
        count = n;
        if (line.size() > boot.size() && line.compare(line.size() - boot.size(), boot.size(), boot) == 0) switchAt = n;
    }
    ASSERT_GT(switchAt, 1u);

    // Every write with CONVERT_CUTS=all (the sweep), else the edges and a spread between.
    std::vector<std::uint64_t> cuts;
    const char* all = std::getenv("CONVERT_CUTS");
    if (all && std::string(all) == "all") {
        for (std::uint64_t n = 1; n <= count; ++n) cuts.push_back(n);
    } else {
        for (std::uint64_t n : {std::uint64_t{1}, switchAt / 2, switchAt - 1, switchAt, count})
            if (n >= 1 && n <= count && (cuts.empty() || cuts.back() < n)) cuts.push_back(n);
    }
    std::size_t ntfs = 0;
    for (std::uint64_t cut : cuts) {
        SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(count) + ", switch at " +
                     std::to_string(switchAt));
        testsupport::write_file(part, fat);
        int status = ConvertInChild("cut = " + std::to_string(cut) + "\n");
        EXPECT_TRUE(WIFSIGNALED(status)) << "not cut: " << status;
        if (Oem() == "NTFS    ") {
            ++ntfs;
            EXPECT_GE(cut, switchAt);
            ToolOk({"ntfsfix", "-n", part.string()});
            std::string error;
            EXPECT_EQ(testsupport::ntfs_tree(part.string(), &error), before) << error;
        } else {
            EXPECT_LE(cut, switchAt);
            ToolOk({"fsck.fat", "-n", part.string()});
            EXPECT_EQ(FatFiles(), before);
        }
    }
    std::printf("FAT32 conversion: %llu writes, the switch at write %llu; %zu cuts, %zu left NTFS\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(switchAt), cuts.size(), ntfs);
}

}  // namespace
}  // namespace ntfstest
