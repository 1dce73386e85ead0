/*
 * Formats a claimed partition as FAT12 or FAT16 by running mkfs.fat on the disk image, then reads
 * the boot sector back to check the result. An optional read pass runs first and collects
 * unreadable sectors, which reach mkfs.fat through a temporary list file. Errors travel back as
 * text. The state mutex is held here just around disk access, not while progress is reported or
 * mkfs.fat runs.
 */
#include "format_fat.h"

#include "format_claim.h"
#include "machine/process.h"
#include "state.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

namespace win32 {
namespace {

// DOS's own limit: smaller volumes get FAT12.
constexpr std::uint64_t kFat12Below = 32680;
constexpr std::uint32_t kTestChunk = 64;

// Reads every sector of the partition through the machine's disk, as a
// full format's verify pass does; the unreadable ones come back.
std::string read_test(const FormatTarget& t, const FatFormatRequest& req, std::vector<std::uint64_t>& bad) {
    std::vector<std::uint8_t> buf(kTestChunk * machine::kSectorSize);
    DWORD shown = 0;
    for (std::uint64_t at = 0; at < t.sectors;) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kTestChunk, t.sectors - at));
        std::uint32_t done = 0;
        {
            // The lock is taken anew for each chunk and dropped before progress is called, so the
            // machine can go away between chunks and is looked up again.
            State& s = state();
            std::lock_guard lock(s.mutex);
            if (!s.machine) return "the machine went away";
            machine::Disk* d = s.machine->disk(t.disk);
            // A failed or short chunk is reread one sector at a time, so one bad sector does not
            // condemn its neighbours. The recorded numbers count from the partition's start.
            if (d->read(t.start + at, n, buf.data(), done) != 0 || done < n) {
                done = 0;
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint32_t one = 0;
                    if (d->read(t.start + at + i, 1, buf.data(), one) != 0 || one != 1) bad.push_back(at + i);
                }
            }
        }
        at += n;
        // The test fills 0 to 80 percent: 500 of 1000 sectors gives 40. The rest is left for
        // mkfs.fat.
        DWORD percent = static_cast<DWORD>(at * 80 / t.sectors);
        if (percent != shown) {
            shown = percent;
            if (!req.progress(percent)) return "cancelled";
        }
    }
    return "";
}

std::uint32_t le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// NT's own FAT16 choice: 512-byte clusters up to 32 MiB, doubling with each
// doubling of the volume.
std::uint32_t nt_fat16_cluster(std::uint64_t sectors) {
    std::uint32_t spc = 1;
    // For 200000 sectors the limit passes 65536 and 131072 and stops at 262144, giving 4 sectors
    // per cluster; 128 is the cap.
    for (std::uint64_t limit = 65536; sectors > limit && spc < 128; limit *= 2) spc *= 2;
    return spc;
}

std::string hex32(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string first_line(const std::string& s) {
    std::size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// Keeps the block list on disk while the object lives. The stream closes as the constructor ends,
// so the list is written out before mkfs.fat starts.
class TempList {
public:
    explicit TempList(const std::vector<std::uint64_t>& blocks) {
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("fmifs-bad-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".txt");
        std::ofstream out(path_);
        for (std::uint64_t b : blocks) out << b << "\n";
    }
    ~TempList() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

std::string format_fat(const FatFormatRequest& req) {
    VolumeClaim claim(req.letter);
    FormatTarget t;
    if (std::string e = claim.take(t); !e.empty()) return e;
    if (!req.progress(0)) return "cancelled";
    std::vector<std::uint64_t> bad;
    if (req.test_sectors)
        if (std::string e = read_test(t, req, bad); !e.empty()) return e;

    const bool fat12 = t.sectors < kFat12Below;
    std::uint32_t spc = req.cluster_sectors;
    if (spc == 0 && !fat12) spc = nt_fat16_cluster(t.sectors);
    std::vector<std::string> argv = {
        "mkfs.fat", "--offset=" + std::to_string(t.start), "-h", std::to_string(t.hidden), "-g",
        std::to_string(t.geometry.heads) + "/" + std::to_string(t.geometry.sectors_per_track), "-S", "512", "-F",
        fat12 ? "12" : "16", "-a", "-i", hex32(t.serial)};
    if (!req.label.empty()) argv.insert(argv.end(), {"-n", req.label});
    if (spc) argv.insert(argv.end(), {"-s", std::to_string(spc)});
    std::set<std::uint64_t> blocks;
    // Sectors 10 and 11 both become block 5, which the set keeps once, in ascending order.
    for (std::uint64_t s : bad) blocks.insert(s / 2);  // mkfs.fat counts 1 KiB blocks
    std::unique_ptr<TempList> list;
    if (!blocks.empty()) {
        list = std::make_unique<TempList>(std::vector<std::uint64_t>(blocks.begin(), blocks.end()));
        argv.insert(argv.end(), {"-l", list->path().string()});
    }
    // From an odd start mkfs.fat makes one sector more than twice the blocks.
    argv.push_back(t.image.string());
    // 1000 sectors from start 63 give 499 blocks, which become 999 sectors; 500 blocks would
    // become 1001 and overrun the partition.
    argv.push_back(std::to_string((t.sectors - (t.start & 1)) / 2));
    machine::ProcessResult p = machine::run_program(argv);
    // Comes before the status check because a failed run may already have changed sectors.
    mark_written(t);
    if (p.status != 0) return "mkfs.fat failed: " + first_line(p.err);

    std::vector<std::uint8_t> boot(machine::kSectorSize);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.machine || !s.machine->disk(t.disk)->read_raw(t.start, 1, boot.data()))
            return "the new boot sector cannot be read";
    }
    std::uint32_t total = le(&boot[19], 2);
    // A zero 16-bit count at offset 19 means the total is in the 32-bit field at offset 32.
    if (total == 0) total = le(&boot[32], 4);
    if (boot[510] != 0x55 || boot[511] != 0xAA || total == 0 || total > t.sectors)
        return "mkfs.fat made " + std::to_string(total) + " sectors in a partition of " + std::to_string(t.sectors);
    req.progress(100);
    return "";
}

}  // namespace win32
