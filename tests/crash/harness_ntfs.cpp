// The harness's checks of an NTFS volume: ntfs-3g's tools on the volume cut
// out of the disk, every file by its path through ntfscat.
#include "harness.h"

#include <filesystem>
#include <sstream>

#include "diskfixture.h"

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
    auto ls = testsupport::run({testsupport::sbin("ntfsls"), "-R", "-f", volume.string()});
    if (ls.status != 0 && error) *error = "ntfsls -R: " + ls.out;
    std::string dir = "/";
    std::istringstream lines(ls.out);
    for (std::string line; ls.status == 0 && std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.back() == ':') {
            dir = line.substr(0, line.size() - 1);
            if (dir.empty() || dir.back() != '/') dir += '/';
            continue;
        }
        auto cat = testsupport::run({testsupport::sbin("ntfscat"), "-f", volume.string(), dir + line});
        // A folder is listed by name too; ntfscat refuses it.
        if (cat.status != 0) continue;
        testsupport::write_file(file, std::vector<std::uint8_t>(cat.out.begin(), cat.out.end()));
        out[dir + line] = testsupport::run({"sha256sum", file.string()}).out.substr(0, 64);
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
