#include "volume_files.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "geometry.h"
#include "machine_ini.h"
#include "samples.h"
#include "tool_run.h"

namespace ntsim {
namespace {

namespace fs = std::filesystem;

void write_host_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) throw std::runtime_error(p.string() + ": cannot write");
}

}  // namespace

void populate_ext2_volume(const fs::path& image, const PlannedVolume& volume, const fs::path& scratch) {
    // debugfs writes files from the host into the current directory only.
    const fs::path tree = scratch / "ext2-tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    std::string commands;
    std::vector<std::string> made;
    std::size_t n = 0;
    for (const auto& f : sample_files()) {
        const fs::path host = tree / ("f" + std::to_string(n++));
        write_host_file(host, std::string(f.bytes.begin(), f.bytes.end()));
        const fs::path path(f.path);
        std::string dir;
        for (const auto& part : path.parent_path()) {
            dir += "/" + part.string();
            if (std::find(made.begin(), made.end(), dir) != made.end()) continue;
            made.push_back(dir);
            commands += "mkdir " + dir + "\n";
        }
        commands += "cd /" + path.parent_path().string() + "\n";
        commands += "write " + host.string() + " \"" + path.filename().string() + "\"\n";
    }
    // A symbolic link and a named pipe, as a Linux volume holds them.
    commands += "cd /\nsymlink readme README.TXT\nmknod pipe p\n";
    write_host_file(tree / "commands", commands);
    const std::string device = image.string() + "?offset=" + std::to_string(std::uint64_t{volume.start} * kSectorBytes);
    run_tool({"debugfs", "-w", "-f", (tree / "commands").string(), device});
    fs::remove_all(tree);
}

void populate_fat_volume(const fs::path& image, const PlannedVolume& volume, const std::string& boot_ini,
                         const fs::path& scratch) {
    // The tree is laid out on the host first and copied in with one recursive mcopy.
    const fs::path tree = scratch / "tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    for (const auto& f : sample_files())
        write_host_file(tree / f.path, std::string(f.bytes.begin(), f.bytes.end()));
    if (!boot_ini.empty()) {
        fs::create_directories(tree / kWindowsDirName / "SYSTEM32" / "CONFIG");
        fs::create_directories(tree / kProgramDirName);
        write_host_file(tree / "boot.ini", boot_ini);
    }

    const std::string target = image.string() + "@@" + std::to_string(std::uint64_t{volume.start} * kSectorBytes);
    std::vector<std::string> argv = {"mcopy", "-s", "-Q", "-i", target};
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(tree)) top.push_back(entry.path().string());
    std::sort(top.begin(), top.end());
    argv.insert(argv.end(), top.begin(), top.end());
    argv.push_back("::/");
    run_tool(argv);
    // Setup leaves boot.ini hidden and marked as a system file.
    if (!boot_ini.empty()) run_tool({"mattrib", "-i", target, "+s", "+h", "::/boot.ini"});
    fs::remove_all(tree);
}

}  // namespace ntsim
