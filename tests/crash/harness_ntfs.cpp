// The harness's checks of an NTFS volume: ntfs-3g's tools on the volume cut
// out of the disk, every file by its path as they read it.
#include "harness.h"

#include <filesystem>

#include "diskfixture.h"
#include "ntfstools.h"

namespace crash {

namespace fs = std::filesystem;

namespace {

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
    for (const auto& [path, data] : testsupport::ntfs_tree(volume.string(), error)) {
        testsupport::write_file(file, data);
        out[path] = testsupport::run({"sha256sum", file.string()}).out.substr(0, 64);
    }
    fs::remove(file);
    fs::remove(volume);
    return out;
}

testsupport::RunResult Machine::NtfsFsck(std::uint32_t start, std::uint32_t count) const {
    fs::path volume = NtfsCutOut(*this, start, count);
    testsupport::RunResult r = testsupport::run({testsupport::sbin("ntfsfix"), "-n", volume.string()});
    if (r.status == 0) {
        testsupport::RunResult resize =
            testsupport::run({testsupport::sbin("ntfsresize"), "--info", "-f", volume.string()});
        if (resize.status != 0) r = resize;
    }
    fs::remove(volume);
    return r;
}

}  // namespace crash
