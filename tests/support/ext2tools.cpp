/*
 * Runs the e2fsprogs tools on an ext2 volume inside a disk image and turns their output into
 * values a test can compare. ext2_device makes the name that the other functions take, so no
 * volume has to be cut out or mounted.
 */
#include "ext2tools.h"

#include <sstream>

#include <gtest/gtest.h>

namespace testsupport {

namespace fs = std::filesystem;

std::string ext2_device(const fs::path& image, std::uint64_t sector) {
    // The offset is in bytes: sector 63 becomes ?offset=32256.
    return image.string() + "?offset=" + std::to_string(sector * 512);
}

RunResult debugfs(const std::string& device, const std::string& commands, const fs::path& scratch, bool write) {
    fs::path file = scratch / "debugfs.cmd";
    write_file(file, {commands.begin(), commands.end()});
    std::vector<std::string> cmd{sbin("debugfs")};
    // Without -w debugfs opens the volume read-only, and commands that change it fail.
    if (write) cmd.push_back("-w");
    cmd.insert(cmd.end(), {"-f", file.string(), device});
    return run(cmd);
}

// -f checks even a volume marked clean, and -n answers no to each repair, leaving the image
// unchanged.
RunResult e2fsck(const std::string& device) { return run({sbin("e2fsck"), "-fn", device}); }

std::map<std::string, std::string> dumpe2fs(const std::string& device) {
    std::map<std::string, std::string> out;
    std::istringstream in(run({sbin("dumpe2fs"), "-h", device}).out);
    for (std::string line; std::getline(in, line);) {
        // Splitting at the first colon keeps times such as 12:00:00 whole in the value.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        out[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return out;
}

std::map<std::string, std::vector<std::uint8_t>> ext2_tree(const std::string& device, const fs::path& scratch) {
    fs::path out = scratch / "rdump";
    // Files left by an earlier dump into the same scratch folder would otherwise show up in this
    // tree.
    fs::remove_all(out);
    fs::create_directories(out);
    auto r = debugfs(device, "rdump / " + out.string() + "\n", scratch, false);
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (auto& e : fs::recursive_directory_iterator(out)) {
        // This test comes first because is_regular_file follows links and would read the target
        // from the host. Each link gets the same marker, so its target is not compared.
        if (e.is_symlink()) {
            files[fs::relative(e.path(), out).string()] = {'-', '>'};
            continue;
        }
        if (e.is_regular_file()) files[fs::relative(e.path(), out).string()] = read_file(e.path());
    }
    return files;
}

}  // namespace testsupport
