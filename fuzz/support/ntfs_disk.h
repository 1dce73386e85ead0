// The NTFS targets' disk: one NTFS partition at sector 63 that our formatter
// made once per process, with files our engine wrote into it (resident and
// non-resident data, a fragmented file, enough names for the root to need
// an index buffer). The disk comes back to that volume at every reset, so an
// input only carries what it changes.
#pragma once

#include "engine_disk.h"

#include <array>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

inline constexpr std::uint32_t kNtfsStart = 63, kNtfsSectors = 16002, kNtfsCylinders = 2;

struct NtfsBase {
    std::uint32_t frsSize = 0;
    // The volume sectors (from the partition start) of each MFT record of
    // the base, in order; a record may span runs.
    std::vector<std::vector<std::uint32_t>> recordSectors;
    // The files written into the base, by name, and the record that holds
    // the mapping pairs the run-list target replaces.
    std::vector<std::string> names;
    std::uint32_t fragmentedRecord = 0;
    // Sectors holding file data, the log file's and the upper-case table's:
    // the base has them, the seeds leave them out.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bulk;  // first, count
};

// The engine over that disk; the base is made on the first call.
EngineDisk& start_ntfs(const NtfsBase** base);

// Resets the disk to the base, lays the input's sector records over the
// volume (support/sectors.h; past its end they are dropped) and reads the
// disk: the partition record, or null.
partition_info_tag* lay_ntfs_disk(EngineDisk& e, std::span<const std::uint8_t> sectors);

// Resets the disk to the base and reads it, for targets that lay their
// input themselves.
partition_info_tag* read_ntfs_disk(EngineDisk& e);

// Writes one record image of frsSize bytes in place of record `number` of
// the base (number below its record count). When its update sequence array
// has the place and size NTFS 1.2 gives it, the image is protected first, so
// the input's sector ends need not repeat the sequence number.
void put_record(EngineDisk& e, const NtfsBase& base, std::uint32_t number, std::span<const std::uint8_t> image);

}  // namespace fuzz
