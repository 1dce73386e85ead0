// Test fixture of the ext2 engine: one ext2 partition made by mke2fs on the
// second disk of a machine, filled through debugfs, the engine linked as
// its start links it, and what e2fsck, dumpe2fs and debugfs say about it.
#pragma once

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/enapi.h"
#include "ext2/ext2.h"
#include "ext2tools.h"
#include "fat_test_disk.h"

namespace ext2test {

using fattest::Bytes;
namespace fs = std::filesystem;

// mke2fs options of the volumes the engine meets: what Linux made beside
// NT 4.0 (revision 0, and revision 1 with its features of the time).
inline const std::vector<std::string> kRev0 = {"-r", "0"};
inline const std::vector<std::string> kRev1 = {"-r", "1", "-I", "128", "-O", "none,sparse_super,filetype"};

inline constexpr std::uint32_t CYL = 255 * 63;
// A partition of n cylinders at sector 63, as NT lays it out.
inline constexpr std::uint32_t Cylinders(std::uint32_t n) { return n * CYL - 63; }

class Ext2Disk : public fattest::FatTestDisk {
protected:
    void TearDown() override {
        enUnlinkEngineCalls();
        fattest::FatTestDisk::TearDown();
    }

    // The partition of `sectors` at sector 63, made by mke2fs with 1 KiB
    // blocks; `room` free sectors behind it on the disk.
    void MakeExt2(std::uint32_t sectors, const std::vector<std::string>& options, std::uint32_t room = 0) {
        MakeDisk(sectors, 0x83);
        if (room) fs::resize_file(img, (std::uint64_t{partStart} + sectors + room) * 512);
        std::vector<std::string> cmd{testsupport::sbin("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024"};
        cmd.insert(cmd.end(), options.begin(), options.end());
        cmd.insert(cmd.end(), {"-E", "offset=" + std::to_string(std::uint64_t{partStart} * 512) + ",nodiscard", img.string(),
                               std::to_string(sectors / 2)});
        auto r = testsupport::run(cmd);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string Dev() const { return testsupport::ext2_device(img, partStart); }

    // debugfs commands, one a line; -w when they change the volume. The
    // partition of the disk unless another device is named.
    testsupport::RunResult Debugfs(const std::string& commands, bool write = true, const std::string& device = "") {
        return testsupport::debugfs(device.empty() ? Dev() : device, commands, tmp.path(), write);
    }
    testsupport::RunResult E2fsck(const std::string& device = "") const {
        return testsupport::e2fsck(device.empty() ? Dev() : device);
    }
    std::map<std::string, std::string> Dumpe2fs(const std::string& device = "") const {
        return testsupport::dumpe2fs(device.empty() ? Dev() : device);
    }
    // The image's SHA-256, to see that nothing was written.
    std::string ImageSum() const {
        return testsupport::run({"sha256sum", img.string()}).out.substr(0, 64);
    }
    // A host file of `bytes` bytes whose contents depend on the seed.
    fs::path HostFile(std::size_t bytes, int seed) {
        fs::path p = tmp.path() / ("host" + std::to_string(seed) + "-" + std::to_string(bytes));
        Bytes b(bytes);
        for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 13 + seed * 7 + k / 4096);
        testsupport::write_file(p, b);
        return p;
    }
    // Files and folders under DIR: each folder d0..d(n-1) with files of
    // growing size, some of them removed again so the rest are scattered.
    void Fill(int folders, int filesPer, std::size_t base = 3000) {
        std::string cmds;
        for (int d = 0; d < folders; ++d) {
            cmds += "mkdir /d" + std::to_string(d) + "\ncd /d" + std::to_string(d) + "\n";
            for (int f = 0; f < filesPer; ++f)
                cmds += "write " + HostFile(base * (f + 1) + d, d * 100 + f).string() + " f" + std::to_string(f) + "\n";
            cmds += "cd /\n";
        }
        for (int d = 0; d < folders; d += 2) cmds += "rm /d" + std::to_string(d) + "/f0\n";
        auto r = Debugfs(cmds);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::map<std::string, Bytes> Tree(const std::string& device = "") {
        return testsupport::ext2_tree(device.empty() ? Dev() : device, tmp.path());
    }

    // The first number debugfs prints for a command.
    long long Number(const std::string& command) {
        auto r = Debugfs(command + "\n", false);
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) return std::stoll(line);
        ADD_FAILURE() << command << ": " << r.out;
        return -1;
    }
    // The first block of a file.
    long long Block(const std::string& path) { return Number("bmap " + path + " 0"); }

    // The disk library opened over the machine, the engine's calls linked.
    partition_info_tag* OpenExt2(const std::string& faults = "") {
        partition_info_tag* pi = Open(faults);
        enLinkEngineCalls();
        return pi;
    }
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const auto& e : bridge.displayed) out.push_back(e.code);
        return out;
    }
};

}  // namespace ext2test
