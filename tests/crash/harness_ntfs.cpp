// The harness's checks of an NTFS volume: ntfs-3g's tools on the volume cut
// out of the disk, every file by its path as they read it.
#include "harness.h"

#include <filesystem>
#include <regex>

#include "diskfixture.h"
#include "ntfstools.h"

namespace crash {

namespace fs = std::filesystem;

namespace {

// The caller removes the copy. Its name is fixed, so a machine can have only one volume cut out at
// a time.
fs::path NtfsCutOut(const Machine& m, std::uint32_t start, std::uint32_t count) {
    fs::path copy = m.dir() / "ntfs-volume.img";
    testsupport::write_file(copy,
                            testsupport::read_bytes(m.image(), std::uint64_t{start} * 512, std::size_t{count} * 512));
    return copy;
}

}  // namespace

std::map<std::string, std::string> Machine::NtfsFiles(std::uint32_t start, std::uint32_t count,
                                                      std::string* error) const {
    std::map<std::string, std::string> out;
    fs::path volume = NtfsCutOut(*this, start, count), file = dir_ / "ntfs-file.out";
    // Each file's data goes through the same local file, overwritten every time, and the first 64
    // characters of the output are its sum in hex.
    for (const auto& [path, data] : testsupport::ntfs_tree(volume.string(), error)) {
        testsupport::write_file(file, data);
        out[path] = testsupport::run({"sha256sum", file.string()}).out.substr(0, 64);
    }
    fs::remove(file);
    fs::remove(volume);
    return out;
}

// Two tools judge the volume: ntfsfix without writing, then, if it finds nothing wrong,
// ntfsresize. The result is that of the first to fail, or ntfsfix's when both succeed.
testsupport::RunResult Machine::NtfsFsck(std::uint32_t start, std::uint32_t count) const {
    fs::path volume = NtfsCutOut(*this, start, count);
    testsupport::RunResult r = testsupport::run({testsupport::sbin("ntfsfix"), "-n", volume.string()});
    // Removed before NtfsResizeInfo, which cuts the volume out again under the same name.
    fs::remove(volume);
    if (r.status == 0) {
        testsupport::RunResult resize = NtfsResizeInfo(start, count);
        if (resize.status != 0) r = resize;
    }
    return r;
}

testsupport::RunResult Machine::NtfsResizeInfo(std::uint32_t start, std::uint32_t count) const {
    fs::path volume = NtfsCutOut(*this, start, count);
    // A volume with bad clusters is judged too, not refused.
    testsupport::RunResult r =
        testsupport::run({testsupport::sbin("ntfsresize"), "--info", "--bad-sectors", "-f", volume.string()});
    fs::remove(volume);
    return r;
}

bool Machine::IsNtfs(std::uint32_t start) const {
    // The eight characters after the boot sector's three-byte jump, padded with four spaces. A
    // short read compares unequal.
    auto b = testsupport::read_bytes(image(), std::uint64_t{start} * 512 + 3, 8);
    return std::string(b.begin(), b.end()) == "NTFS    ";
}

// Copies the file at `path` out to `to`, which is written only on success. The volume's size comes
// from the partition table, so a start that no entry has gives false.
bool Machine::NtfsCopyOut(std::uint32_t start, const std::string& path, const fs::path& to) const {
    std::uint64_t count = 0;
    for (const Entry& e : Table())
        if (e.start == start) count = e.size;
    if (!count) return false;
    fs::path volume = NtfsCutOut(*this, start, static_cast<std::uint32_t>(count));
    auto r = testsupport::run({"/usr/bin/ntfscat", "-f", volume.string(), path});
    fs::remove(volume);
    if (r.status != 0) return false;
    testsupport::write_file(to, std::vector<std::uint8_t>(r.out.begin(), r.out.end()));
    return true;
}

namespace {

// The volume cut out, changed by `change` and put back.
template <typename Change>
void NtfsChange(const Machine& m, std::uint32_t start, std::uint32_t count, Change change) {
    fs::path volume = NtfsCutOut(m, start, count);
    change(volume.string());
    // The whole file goes back at the volume's start, so `change` must keep its length: a longer
    // one would overwrite the sectors behind the volume.
    testsupport::write_bytes(m.image(), std::uint64_t{start} * 512, testsupport::read_file(volume));
    fs::remove(volume);
}

}  // namespace

void Machine::NtfsPut(std::uint32_t start, std::uint32_t count, const std::string& name,
                      const std::string& text) const {
    fs::path local = dir_ / "put.tmp";
    // ntfscp copies from a file, so the text is first written to one outside the volume.
    testsupport::write_file(local, std::vector<std::uint8_t>(text.begin(), text.end()));
    NtfsChange(*this, start, count, [&](const std::string& volume) {
        testsupport::run({testsupport::sbin("ntfscp"), "-f", volume, local.string(), name});
    });
    fs::remove(local);
}

void Machine::NtfsTruncate(std::uint32_t start, std::uint32_t count, const std::string& name,
                           std::uint64_t keep) const {
    NtfsChange(*this, start, count, [&](const std::string& volume) {
        auto info = testsupport::run({"/usr/bin/ntfsinfo", "-f", "-F", name, volume});
        std::smatch m;
        // ntfstruncate takes an inode number rather than a name, so it is read from ntfsinfo's
        // output: "Dumping Inode 64" gives "64". When the name is not found the volume goes back
        // as it was.
        if (!std::regex_search(info.out, m, std::regex("Dumping Inode ([0-9]+)"))) return;
        testsupport::run({"/usr/bin/ntfstruncate", "-f", volume, m[1].str(), std::to_string(keep)});
    });
}

}  // namespace crash
