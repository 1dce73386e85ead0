// HPFS volumes of a crash machine: our check and reader run as a program of
// their own (hpfsmake) over a copy of the disk, and Linux's own driver
// mounts the volume strictly and sums every file.
#include <map>
#include <regex>
#include <sstream>

#include "diskfixture.h"
#include "harness.h"
#include "hpfs/hpfs_disk.h"
#include "umlinux.h"

#ifdef HPFSMAKE_BIN
constexpr const char* kHpfsmake = HPFSMAKE_BIN;
#else
constexpr const char* kHpfsmake = "hpfsmake";
#endif

namespace crash {
namespace {

namespace fs = std::filesystem;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// "C H S" of disk 0: the machines give their disks 255 heads of 63
// sectors and as many cylinders as the image holds.
std::vector<std::string> Geometry(const Machine& m) {
    std::error_code ec;
    const auto bytes = fs::file_size(m.image(), ec);
    return {std::to_string(ec ? 0 : bytes / 512 / (255 * 63)), "255", "63"};
}

// hpfsmake over a copy of the disk: the engine it starts must not change
// what is being checked.
testsupport::RunResult Hpfsmake(const Machine& m, const std::string& mode, std::uint32_t start,
                                const std::vector<std::string>& more = {}) {
    const fs::path copy = m.dir() / "hpfs-check.img";
    testsupport::run({"cp", "--sparse=always", m.image().string(), copy.string()});
    std::vector<std::string> args = {kHpfsmake, mode, copy.string(), std::to_string(start)};
    for (const std::string& g : Geometry(m)) args.push_back(g);
    args.insert(args.end(), more.begin(), more.end());
    auto r = testsupport::run(args);
    fs::remove(copy);
    return r;
}

// The number of the partition at `start` as Linux names it (ubdaN).
int PartitionNumber(const Machine& m, std::uint32_t start) {
    auto r = testsupport::run({testsupport::sbin("sfdisk"), "-d", m.image().string()});
    std::regex line(R"(img(\d+) : start=\s*(\d+),)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
        if (std::stoull((*it)[2]) == start) return std::stoi((*it)[1]);
    return 0;
}

}  // namespace

bool Machine::IsHpfs(std::uint32_t start) const {
    auto b = testsupport::read_bytes(image(), (std::uint64_t{start} + HPFS_SUPER_SECTOR) * 512, 512);
    return b.size() == 512 && Le32(b, SB_SIG1) == SB_SIGNATURE1 && Le32(b, SB_SIG2) == SB_SIGNATURE2;
}

testsupport::RunResult Machine::HpfsCheck(std::uint32_t start) const { return Hpfsmake(*this, "check", start); }

std::map<std::string, std::string> Machine::HpfsFiles(std::uint32_t start, std::string* error) const {
    const fs::path dir = dir_ / "files.out";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto r = Hpfsmake(*this, "extract", start, {dir.string()});
    if (r.status != 0 && error) *error = "hpfsmake extract: " + r.out;
    std::map<std::string, std::string> out;
    auto sums = testsupport::run({"sh", "-c", "cd '" + dir.string() + "' && find . -type f -exec sha256sum {} +"});
    std::istringstream in(sums.out);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 68 && line.compare(64, 4, "  ./") == 0) out[line.substr(68)] = line.substr(0, 64);
    fs::remove_all(dir);
    return out;
}

std::string Machine::HpfsLinux(std::uint32_t start, const std::map<std::string, std::string>& files) const {
    if (std::string missing = testsupport::uml_missing(); !missing.empty()) return "no Linux to mount it: " + missing;
    const int n = PartitionNumber(*this, start);
    if (n == 0) return "no partition at " + std::to_string(start) + " for Linux";
    const std::string script = "M=$WORK/mnt; mkdir -p $M\n"
                               "mount -t hpfs -o ro,check=strict /dev/ubda" + std::to_string(n) +
                               " $M && (cd $M && find . -type f -exec sha256sum {} +) && echo MOUNTED\numount $M\n";
    testsupport::UmlResult r = testsupport::run_uml({{image(), false}}, script, dir_ / "uml");
    std::error_code ec;
    fs::remove_all(dir_ / "uml", ec);
    if (!r.finished) return "Linux did not finish: " + r.problem + "\n" + r.output;
    std::string problems = testsupport::uml_driver_errors(r);
    if (r.output.find("MOUNTED") == std::string::npos) problems += "Linux's strict mount failed:\n" + r.output;
    std::map<std::string, std::string> seen;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 68 && line.compare(64, 4, "  ./") == 0) seen[line.substr(68)] = line.substr(0, 64);
    for (const auto& [path, sum] : files) {
        auto it = seen.find(path);
        if (it == seen.end()) problems += "Linux: " + path + " is missing\n";
        else if (it->second != sum) problems += "Linux: " + path + " changed\n";
    }
    return problems;
}

std::string Machine::HpfsPhase(std::uint32_t start, std::uint64_t rel) const {
    if (rel < HPFS_SUPER_SECTOR) return "boot block";
    if (rel == HPFS_SUPER_SECTOR) return "superblock";
    if (rel == HPFS_SUPER_SECTOR + 1) return "spare superblock";
    auto super = testsupport::read_bytes(image(), (std::uint64_t{start} + HPFS_SUPER_SECTOR) * 512, 512);
    if (super.size() < 512) return "sectors";
    if (rel >= Le32(super, SB_DIRBAND_FIRST) && rel <= Le32(super, SB_DIRBAND_LAST)) return "directory band";
    // The bitmap list names each band's four bitmap sectors.
    const std::uint32_t list = Le32(super, SB_BITMAP_LIST);
    auto bitmaps = testsupport::read_bytes(image(), (std::uint64_t{start} + list) * 512, 4 * 512);
    if (rel >= list && rel < std::uint64_t{list} + 4) return "bitmaps";
    for (std::size_t at = 0; at + 4 <= bitmaps.size(); at += 4) {
        const std::uint32_t b = Le32(bitmaps, at);
        if (b == 0) break;
        if (rel >= b && rel < std::uint64_t{b} + 4) return "bitmaps";
    }
    return "sectors";
}

}  // namespace crash
