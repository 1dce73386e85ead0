// The machine's power: a cut at a chosen write, as a power failure would
// stop a disk. Set in machine.ini [power], outside the code under test:
//
//   [power]
//   cut = 57            ; the 57th write from now on does not complete: the
//                       ; power goes off there and the program stops dead
//   torn = 3            ; of that write, the first 3 sectors reach the disk
//                       ; (at most all but one: a torn write never completes)
//   cache = reorder     ; the cut write reaches the disk (torn if asked) but
//                       ; the writes before it since each disk's last flush
//                       ; do not, as a write-back cache may lose them
//   log = 1             ; every write and flush is listed in state/power.log
//   files = sectors     ; each sector write of a file change counts as well,
//                       ; so a cut can fall inside the change, as a crash of
//                       ; the host would (default: whole, the change one write)
//
// Writes are counted across the programs that run on the machine (the count
// lives in state/power), a sector write of a disk and a change of a file
// through the volume-file layer each counting one. Without `cut` the writes
// are only counted (and listed). When the power goes off, state/power-off
// says where and the program is killed; nothing after the cut runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace machine {

class Disk;

struct PowerConfig {
    bool armed = false;       // a [power] section is present
    std::uint64_t cut = 0;    // 0: count only
    std::uint32_t torn = 0;   // sectors of the cut write that reach the disk
    bool reorder = false;
    bool log = false;
    bool file_sectors = false;
};

class PowerLine {
public:
    PowerLine(std::filesystem::path folder, PowerConfig cfg) : folder_(std::move(folder)), cfg_(cfg) {}

    bool armed() const { return cfg_.armed; }
    bool reorder() const { return cfg_.reorder; }
    bool file_sectors() const { return cfg_.armed && cfg_.file_sectors; }

    // What happens to one write: how many of its sectors reach the disk, and
    // whether the power goes off after them.
    struct Verdict {
        std::uint32_t reach = 0;
        bool cut = false;
    };
    // With cache = reorder, what the sectors held before a write that goes on
    // is kept until the disk is flushed.
    Verdict disk_write(Disk& disk, std::uint64_t first, std::uint32_t count);
    // A file written, removed or renamed on a volume: done whole or not at all.
    Verdict file_write(const std::string& what);
    void flushed(Disk& disk);
    // Host files of this program (staging copies) that a cut, which runs no
    // destructor, must not leave behind in the host's temporary folder.
    void add_scratch(const std::string& path);
    void remove_scratch(const std::string& path);

    // Gives back what unflushed writes overwrote (cache = reorder), records
    // where the power went off and kills this program.
    [[noreturn]] void off();

private:
    std::uint64_t next();
    void note(const std::string& line);

    struct Unflushed {
        Disk* disk;
        std::uint64_t first;
        std::vector<std::uint8_t> before;
    };

    std::filesystem::path folder_;
    PowerConfig cfg_;
    std::string last_;  // the write being cut, for state/power-off
    std::vector<Unflushed> unflushed_;
    std::vector<std::string> scratch_;
};

// The report of the last power cut of the machine, if it had one.
std::optional<std::string> power_cut_report(const std::filesystem::path& folder);
// The power back: the count, the log and the report removed.
void clear_power_state(const std::filesystem::path& folder);

}  // namespace machine
