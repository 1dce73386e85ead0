// HPFS volumes of a crash machine: our check and reader run as a program of
// their own (hpfsmake) over a copy of the disk, and Linux's own driver
// mounts the volume strictly and sums every file.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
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

// Reads four bytes, low byte first: 78 56 34 12 gives 0x12345678. The top byte is widened before
// its shift, because 0x80 shifted by 24 does not fit an int. The bounds are not checked, so
// callers make sure that at + 4 bytes are there.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// "C H S" of disk 0: the machines give their disks 255 heads of 63
// sectors and as many cylinders as the image holds.
std::vector<std::string> Geometry(const Machine& m) {
    std::error_code ec;
    const auto bytes = fs::file_size(m.image(), ec);
    // A cylinder is 255 * 63 = 16065 sectors and a part of one is dropped: an image of 40000
    // sectors has 2 cylinders. A size that cannot be read gives 0.
    return {std::to_string(ec ? 0 : bytes / 512 / (255 * 63)), "255", "63"};
}

// hpfsmake over a copy of the disk: the engine it starts must not change
// what is being checked.
testsupport::RunResult Hpfsmake(const Machine& m, const std::string& mode, std::uint32_t start,
                                const std::vector<std::string>& more = {}) {
    // The copy has one fixed name in the machine's folder, so two of these runs on the same
    // machine must not overlap.
    const fs::path copy = m.dir() / "hpfs-check.img";
    testsupport::run({"cp", "--sparse=always", m.image().string(), copy.string()});
    // The order is the mode, the image, the volume's start, the three geometry numbers and then
    // whatever the mode needs besides, such as the folder for "extract".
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
    // Matches the dump's lines by the end of the image's name: "disk.img5 : start=        2048,
    // size=" yields 5 for a partition at 2048. Linux counts partitions from 1, so 0 is free to
    // mean that none starts there.
    std::regex line(R"(img(\d+) : start=\s*(\d+),)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
        if (std::stoull((*it)[2]) == start) return std::stoi((*it)[1]);
    return 0;
}

}  // namespace

bool Machine::IsHpfs(std::uint32_t start) const {
    auto b = testsupport::read_bytes(image(), (std::uint64_t{start} + HPFS_SUPER_SECTOR) * 512, 512);
    // The length is tested first, since Le32 would read past the end of a short result. Both
    // signatures have to match.
    return b.size() == 512 && Le32(b, SB_SIG1) == SB_SIGNATURE1 && Le32(b, SB_SIG2) == SB_SIGNATURE2;
}

testsupport::RunResult Machine::HpfsCheck(std::uint32_t start) const { return Hpfsmake(*this, "check", start); }

// Maps each file's path to its SHA-256 sum. When the extraction fails `error` is set, if given,
// and the map still holds the files that came out.
std::map<std::string, std::string> Machine::HpfsFiles(std::uint32_t start, std::string* error) const {
    const fs::path dir = dir_ / "files.out";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto r = Hpfsmake(*this, "extract", start, {dir.string()});
    if (r.status != 0 && error) *error = "hpfsmake extract: " + r.out;
    std::map<std::string, std::string> out;
    // Each line is 64 hex digits, two spaces and a path from the current folder, so the path
    // proper begins at character 68: "./DOCS/A.TXT" becomes the key "DOCS/A.TXT".
    auto sums = testsupport::run({"sh", "-c", "cd '" + dir.string() + "' && find . -type f -exec sha256sum {} +"});
    std::istringstream in(sums.out);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 68 && line.compare(64, 4, "  ./") == 0) out[line.substr(68)] = line.substr(0, 64);
    fs::remove_all(dir);
    return out;
}

// Returns an empty string when Linux mounts the volume and reads every file in `files` with the
// same sum. The keys have the form that HpfsFiles gives. A file that only Linux sees is not
// reported.
std::string Machine::HpfsLinux(std::uint32_t start, const std::map<std::string, std::string>& files) const {
    if (std::string missing = testsupport::uml_missing(); !missing.empty()) return "no Linux to mount it: " + missing;
    const int n = PartitionNumber(*this, start);
    if (n == 0) return "no partition at " + std::to_string(start) + " for Linux";
    // The commands are joined by &&, so MOUNTED is printed only when the mount and the summing
    // both succeeded; its absence is what counts as failure below.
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
        // The output also holds whatever else Linux printed, but only lines in the form of a sum
        // got into `seen`.
        auto it = seen.find(path);
        if (it == seen.end()) problems += "Linux: " + path + " is missing\n";
        else if (it->second != sum) problems += "Linux: " + path + " changed\n";
    }
    return problems;
}

// Names the part of the volume that sector `rel`, counted from the volume's start, belongs to. The
// sectors at fixed places are told apart first, without reading the disk; the others need the
// superblock as the image holds it now.
std::string Machine::HpfsPhase(std::uint32_t start, std::uint64_t rel) const {
    if (rel < HPFS_SUPER_SECTOR) return "boot block";
    if (rel == HPFS_SUPER_SECTOR) return "superblock";
    if (rel == HPFS_SUPER_SECTOR + 1) return "spare superblock";
    auto super = testsupport::read_bytes(image(), (std::uint64_t{start} + HPFS_SUPER_SECTOR) * 512, 512);
    if (super.size() < 512) return "sectors";
    if (rel >= Le32(super, SB_DIRBAND_FIRST) && rel <= Le32(super, SB_DIRBAND_LAST)) return "directory band";
    // The bitmap list names each band's four bitmap sectors.
    const std::uint32_t list = Le32(super, SB_BITMAP_LIST);
    // The list fills four sectors with 32-bit numbers and a zero ends it. With the list at sector
    // 100 and an entry of 5000, sectors 100 to 103 and 5000 to 5003 are bitmaps.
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

namespace crash {
namespace {

constexpr std::size_t kSector = 512;

std::vector<std::uint8_t> VolumeSectors(const Machine& m, std::uint32_t start, std::uint32_t rel, std::uint32_t n) {
    return testsupport::read_bytes(m.image(), (std::uint64_t{start} + rel) * kSector, std::size_t{n} * kSector);
}

void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

// Makes each sector in `bads` a hot-fixed one: its data goes to a replacement, the map gets its
// number and the sector itself is filled with 0xE5, the mark HpfsHotFixesAgree looks for. A sector
// must be given only once, since a second pass would copy the mark as if it were data.
void Machine::HpfsHotFix(std::uint32_t start, const std::vector<std::uint32_t>& bads) const {
    auto spare = VolumeSectors(*this, start, HPFS_SPARE_SECTOR, 1);
    const std::uint32_t count = Le32(spare, SP_HOTFIX_COUNT), used = Le32(spare, SP_HOTFIX_USED);
    const std::uint32_t at = Le32(spare, SP_HOTFIX_MAP);
    // Thrown before the first write, so a refused call leaves the image unchanged.
    if (count > HPFS_HOTFIX_MAX || used + bads.size() > count) throw std::runtime_error("no free hot-fix slot");
    auto map = VolumeSectors(*this, start, at, HPFS_HOTFIX_MAP_SECTORS);
    for (std::size_t i = 0; i < bads.size(); ++i) {
        const std::uint32_t slot = used + static_cast<std::uint32_t>(i);
        // The map holds `count` numbers of bad sectors, then as many of their replacements. With a
        // count of 100 and slot 2, the bad sector is at byte 8 and its replacement at byte 408.
        const std::uint32_t replacement = Le32(map, 4 * (count + slot));
        PutLe32(map, 4 * slot, bads[i]);
        // The data must be copied before the next step fills the sector with the mark.
        testsupport::write_bytes(image(), (std::uint64_t{start} + replacement) * kSector,
                                 VolumeSectors(*this, start, bads[i], 1));
        testsupport::write_bytes(image(), (std::uint64_t{start} + bads[i]) * kSector,
                                 std::vector<std::uint8_t>(kSector, 0xE5));
    }
    testsupport::write_bytes(image(), (std::uint64_t{start} + at) * kSector, map);
    PutLe32(spare, SP_HOTFIX_USED, used + static_cast<std::uint32_t>(bads.size()));
    testsupport::write_bytes(image(), (std::uint64_t{start} + HPFS_SPARE_SECTOR) * kSector, spare);
}

// Compares the hot-fix map, the bad sector list and the marks on the disk with each other and with
// the expected numbers. Returns one line for each disagreement, or nothing when all agree.
std::string Machine::HpfsHotFixesAgree(std::uint32_t start, std::uint32_t slots, std::uint32_t listed) const {
    std::ostringstream problems;
    const auto super = VolumeSectors(*this, start, HPFS_SUPER_SECTOR, 1);
    const auto spare = VolumeSectors(*this, start, HPFS_SPARE_SECTOR, 1);
    if (super.size() < kSector || spare.size() < kSector) return "no superblock or spare block";
    const std::uint32_t n = Le32(super, SB_SECTS);
    // Limited because it places the replacements in the map: a damaged count must not lead Le32
    // past the map's end.
    const std::uint32_t count = std::min(Le32(spare, SP_HOTFIX_COUNT), HPFS_HOTFIX_MAX);
    const std::uint32_t used = Le32(spare, SP_HOTFIX_USED);
    if (used != slots) problems << used << " hot-fix slots in use, " << slots << " expected\n";
    const auto map = VolumeSectors(*this, start, Le32(spare, SP_HOTFIX_MAP), HPFS_HOTFIX_MAP_SECTORS);
    std::set<std::uint32_t> fixed, bad;
    for (std::uint32_t i = 0; i < std::min(used, count) && map.size() == HPFS_HOTFIX_MAP_SECTORS * kSector; ++i) {
        const std::uint32_t sector = Le32(map, 4 * i), replacement = Le32(map, 4 * (count + i));
        if (sector >= n || replacement >= n)
            problems << "slot " << i << " (" << sector << " -> " << replacement << ") lies outside the volume\n";
        fixed.insert(sector);
    }
    // The list's blocks chained from the superblock, as many as its count needs.
    const std::uint32_t total = Le32(super, SB_BAD_COUNT);
    std::uint32_t block = Le32(super, SB_BAD_LIST);
    // `k` counts entries over all blocks, so the last block is read only as far as the total. Each
    // block begins with the number of the next one, which is why its entries start at byte 4. A
    // link of zero or outside the volume ends the walk, and so does the total when the chain runs
    // in a circle.
    for (std::uint32_t k = 0; k < total && block && block < n;) {
        const auto b = VolumeSectors(*this, start, block, HPFS_BAD_BLOCK_SECTORS);
        for (std::uint32_t slot = 0; slot < HPFS_BAD_PER_BLOCK && k < total; ++slot, ++k) bad.insert(Le32(b, 4 + 4 * slot));
        block = Le32(b, 0);
    }
    // The set keeps a repeated sector once, so a duplicate in the list shows up here as a count
    // too small.
    if (bad.size() != listed) problems << bad.size() << " bad sectors listed, " << listed << " expected\n";
    for (std::uint32_t s : bad)
        if (fixed.count(s)) problems << "sector " << s << " is both hot-fixed and listed bad\n";
    // Nothing writes onto a bad sector: each one still holds the mark, and
    // each marked sector of the volume is known as bad one way or the other.
    const auto all = VolumeSectors(*this, start, 0, n);
    std::set<std::uint32_t> marked;
    // Any sector filled with 0xE5 counts as marked, so the files put on such a volume must not
    // contain a whole sector of that byte. The second condition stops at the end of what was read,
    // should the superblock claim more sectors than the image has.
    for (std::uint32_t s = 0; s < n && (std::size_t{s} + 1) * kSector <= all.size(); ++s)
        if (std::all_of(all.begin() + std::ptrdiff_t(s * kSector), all.begin() + std::ptrdiff_t((s + 1) * kSector),
                        [](std::uint8_t c) { return c == 0xE5; }))
            marked.insert(s);
    for (std::uint32_t s : marked)
        if (!fixed.count(s) && !bad.count(s)) problems << "sector " << s << " is bad but neither hot-fixed nor listed\n";
    // Sectors outside the volume have no mark to look at and were reported with their slot.
    for (std::uint32_t s : fixed)
        if (s < n && !marked.count(s)) problems << "hot-fixed sector " << s << " was written over\n";
    for (std::uint32_t s : bad)
        if (s < n && !marked.count(s)) problems << "listed bad sector " << s << " was written over\n";
    return problems.str();
}

}  // namespace crash
