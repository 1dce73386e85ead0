// The log of NTFS writes kept in $LogFile, in one place for the two that
// write and replay it: the system's NTFS layer and the engine. A log names
// the sectors one change writes (runs, then their data, then an FNV sum);
// it lies past $LogFile's restart area, away from the pages at powers of
// two from which a checker tells whether the log is empty, and its header
// set back to all ones says there is none. Written whole and flushed before
// anything goes in place, it is written again at the next mount, so that a
// cut leaves the volume as before the change or as after it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ntfslog {

inline constexpr std::uint32_t kSectorSize = 512;
using SectorBytes = std::array<std::uint8_t, kSectorSize>;

// A volume's sectors, counted from its start. Each call answers 0 or the
// device's failure; a transfer past `sectors` is refused here with
// `outOfRange`.
struct Volume {
    std::uint64_t sectors = 0;
    std::function<std::uint32_t(std::uint64_t rel, std::uint32_t count, std::uint8_t* out)> read;
    std::function<std::uint32_t(std::uint64_t rel, std::uint32_t count, const std::uint8_t* in)> write;
    std::function<std::uint32_t()> flush;
    std::uint32_t outOfRange = 1;
};

// The sectors a log may use, in log order; empty when the boot sector or
// $LogFile's record cannot be read or make no sense.
std::vector<std::uint32_t> log_slots(const Volume& v);

// Whether the sectors can go through the log: it has room for them and
// none of them is the log's own.
bool log_fits(const Volume& v, const std::map<std::uint32_t, SectorBytes>& sectors);

// A whole log left by a cut written in place and its header cleared; true
// when there was one. A torn log (its sum wrong) is left alone.
bool replay_log(const Volume& v);

// The sectors written through the log; when it does not fit, in place
// alone. 0 or the device's failure.
std::uint32_t write_through_log(const Volume& v, const std::map<std::uint32_t, SectorBytes>& sectors);

}  // namespace ntfslog
