/*
 * Puts one set of sample files on an NTFS, FAT or ext2 volume inside a disk image. NTFS is written
 * in place through NtfsVolumeWriter, path by path. For FAT and ext2 the files are first laid out
 * in a scratch folder on the host, then handed to mcopy or debugfs with the volume's byte offset
 * in the image. Failures are thrown, which leaves the scratch tree behind; the next run clears it
 * before starting.
 */
#include "volume_files.h"

#include <algorithm>
#include <ctime>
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

// "a/b/c" as a path on the volume.
machine::DosPath on_volume(const std::string& path) {
    machine::DosPath p{'C', {}};
    std::size_t at = 0;
    // "A/B.TXT" gives the parts "A" and "B.TXT"; a path without a slash skips the loop and becomes
    // a single part.
    for (std::size_t slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1)
        p.parts.push_back(path.substr(at, slash - at));
    p.parts.push_back(path.substr(at));
    return p;
}

void check(const machine::FileStatus& s, const std::string& what) {
    if (!s.ok()) throw std::runtime_error(what + ": " + s.message);
}

}  // namespace

NtfsVolumeWriter::NtfsVolumeWriter(const fs::path& image, const PlannedVolume& volume) {
    machine::DiskConfig d;
    d.path = image;
    disk_ = machine::Disk::open(d, {}, image.string());
    // part_ holds a bare pointer to the disk, so disk_ has to stay open as long as the writer is
    // used.
    part_ = {disk_.get(), volume.start, volume.count};
}

// Walks down from the root with a growing prefix, for A/B/C first A, then A/B, then A/B/C, so a
// parent exists before its child is made. An empty path does nothing.
void NtfsVolumeWriter::folders(const machine::DosPath& path) {
    machine::DosPath at{path.letter, {}};
    for (const std::string& part : path.parts) {
        at.parts.push_back(part);
        machine::DirEntry e;
        // Only an existing directory is skipped; a file of that name still goes on to
        // make_directory, and check reports its status.
        if (machine::ntfs::stat(part_, at, e).ok() && e.directory) continue;
        check(machine::ntfs::make_directory(part_, at), "folder " + part);
    }
}

// The path needs at least one part, since the last is taken off to get the parent. For a file in
// the root the parent is empty and no folder is made.
void NtfsVolumeWriter::put(const machine::DosPath& path, const std::vector<std::uint8_t>& bytes) {
    machine::DosPath parent = path;
    parent.parts.pop_back();
    folders(parent);
    check(machine::ntfs::write_file(part_, path, bytes, static_cast<std::int64_t>(std::time(nullptr))),
          "file " + path.parts.back());
}

void NtfsVolumeWriter::attributes(const machine::DosPath& path, std::uint8_t attributes) {
    check(machine::ntfs::set_attributes(part_, path, attributes), "attributes of " + path.parts.back());
}

void populate_ntfs_volume(const fs::path& image, const PlannedVolume& volume, const std::string& boot_ini) {
    NtfsVolumeWriter w(image, volume);
    for (const auto& f : sample_files()) w.put(on_volume(f.path), f.bytes);
    if (boot_ini.empty()) return;
    w.folders(on_volume(std::string(kWindowsDirName) + "/SYSTEM32/CONFIG"));
    w.folders(on_volume(kProgramDirName));
    w.put(on_volume("boot.ini"), std::vector<std::uint8_t>(boot_ini.begin(), boot_ini.end()));
    // Setup leaves boot.ini hidden and marked as a system file.
    w.attributes(on_volume("boot.ini"), machine::kAttrArchive | machine::kAttrHidden | machine::kAttrSystem);
}

void populate_ext2_volume(const fs::path& image, const PlannedVolume& volume, const fs::path& scratch) {
    // debugfs writes files from the host into the current directory only.
    const fs::path tree = scratch / "ext2-tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    std::string commands;
    std::vector<std::string> made;
    std::size_t n = 0;
    for (const auto& f : sample_files()) {
        // Host copies are called f0, f1 and so on, so a sample's own name appears only as the
        // quoted target of the write command.
        const fs::path host = tree / ("f" + std::to_string(n++));
        write_host_file(host, std::string(f.bytes.begin(), f.bytes.end()));
        const fs::path path(f.path);
        std::string dir;
        for (const auto& part : path.parent_path()) {
            dir += "/" + part.string();
            // Samples a/b/x and a/c/y give mkdir /a, /a/b and /a/c: parents come first, and the
            // shared /a is made once.
            if (std::find(made.begin(), made.end(), dir) != made.end()) continue;
            made.push_back(dir);
            commands += "mkdir " + dir + "\n";
        }
        // The path is absolute, so it does not depend on where the previous file left the current
        // directory.
        commands += "cd /" + path.parent_path().string() + "\n";
        commands += "write " + host.string() + " \"" + path.filename().string() + "\"\n";
    }
    // A symbolic link and a named pipe, as a Linux volume holds them.
    commands += "cd /\nsymlink readme README.TXT\nmknod pipe p\n";
    write_host_file(tree / "commands", commands);
    // The start is widened to 64 bits before multiplying, so the offset of a volume beyond 4 GiB
    // is not cut short.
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
        // Made explicitly so that the recursive copy carries these folders over even when no
        // sample lies in them.
        fs::create_directories(tree / kWindowsDirName / "SYSTEM32" / "CONFIG");
        fs::create_directories(tree / kProgramDirName);
        write_host_file(tree / "boot.ini", boot_ini);
    }

    const std::string target = image.string() + "@@" + std::to_string(std::uint64_t{volume.start} * kSectorBytes);
    std::vector<std::string> argv = {"mcopy", "-s", "-Q", "-i", target};
    std::vector<std::string> top;
    // The entries of the tree are passed one by one, not the tree itself, which would otherwise
    // appear as a folder on the volume. Sorting gives a fixed copy order, as directory_iterator
    // promises none.
    for (const auto& entry : fs::directory_iterator(tree)) top.push_back(entry.path().string());
    std::sort(top.begin(), top.end());
    argv.insert(argv.end(), top.begin(), top.end());
    // mcopy takes its destination last; "::/" is the root of the volume named by -i.
    argv.push_back("::/");
    run_tool(argv);
    // Setup leaves boot.ini hidden and marked as a system file.
    if (!boot_ini.empty()) run_tool({"mattrib", "-i", target, "+s", "+h", "::/boot.ini"});
    fs::remove_all(tree);
}

}  // namespace ntsim
