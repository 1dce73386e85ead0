// Turns a disk described in cylinders into the sectors NT 4.0 would have written:
// the table sectors with their entries, and the volumes to format.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "layouts.h"

namespace ntsim {

inline constexpr std::uint8_t kTypeExtended = 0x05;
inline constexpr std::uint8_t kBootActive = 0x80;

struct TableEntry {
    std::uint8_t boot = 0;
    std::uint8_t type = 0;                // 0: unused entry
    std::uint32_t relative_start = 0;     // as stored in the table
    std::uint32_t count = 0;
    std::uint32_t absolute_start = 0;     // for the CHS fields
};

struct TableSector {
    std::uint32_t lba = 0;
    bool mbr = false;
    std::array<TableEntry, 4> entries{};
};

struct PlannedVolume {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    std::uint8_t type = 0;
    FsKind fs = FsKind::fat16;
    std::string label;
    bool windows = false;
    bool logical = false;
    std::uint32_t table_sector = 0;  // MBR (0) or the extended boot record holding the entry
    std::uint32_t hidden_sectors = 0;
    std::uint32_t arc_partition = 0;  // partition(N) of ARC paths
    std::string menu_name = {};
    bool menu_default = false;
};

struct DiskPlan {
    std::uint32_t total_sectors = 0;
    std::vector<TableSector> tables;    // empty for a blank disk
    std::vector<PlannedVolume> volumes; // in start order
    std::uint32_t extended_start = 0;
    std::uint32_t extended_count = 0;   // 0 when there is no extended partition
};

std::uint8_t partition_type(FsKind fs, std::uint32_t count);

// Throws std::invalid_argument when the description is not a layout NT 4.0 could make.
DiskPlan plan_disk(const DiskSpec& disk);

}  // namespace ntsim
