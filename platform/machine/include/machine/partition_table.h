// The partitions of a disk as NT 4.0 sees them at boot: the MBR, then the chain
// of extended boot records, numbered as \Device\HarddiskN\PartitionM.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace machine {

class Disk;

struct PartitionEntry {
    std::uint64_t start = 0;    // absolute sector
    std::uint64_t sectors = 0;
    std::uint8_t type = 0;
    bool bootable = false;
    bool logical = false;       // found in the extended chain
    bool container = false;     // an extended partition or a chain link
    std::uint64_t table_sector = 0;  // sector of the table that holds the entry
    int slot = 0;               // 0..3 in that table
    int nt_number = 0;          // PartitionM; 0 for containers
};

struct DiskLayout {
    int disk = 0;
    bool has_table = false;     // sector 0 carries 0xAA55
    std::vector<PartitionEntry> entries;  // primaries in table order, then the chain in order
    std::vector<std::uint64_t> table_sectors;  // 0, then each extended boot record read, in chain order
    std::string chain_note;     // why the chain walk ended early, if it did
};

// 0x05 and 0x0F.
bool is_extended_type(std::uint8_t type);
// File systems NT 4.0 letters: FAT12, FAT16, NTFS/HPFS, FAT32; not hidden types.
bool is_recognised_type(std::uint8_t type);

// Reads sector `s` into a 512-byte buffer; false when it cannot be read.
using SectorReader = std::function<bool(std::uint64_t s, std::uint8_t* buffer)>;

// Walks the tables. The chain ends at a link outside the disk, a link back to
// a table already read, a table without 0xAA55, an unreadable sector, or after
// kMaxChainTables tables.
DiskLayout read_layout(int disk, std::uint64_t sector_count, const SectorReader& read);
DiskLayout read_layout(const Disk& disk);

inline constexpr int kMaxChainTables = 1024;

// `after` read from tables written since `before` was read: its partitions
// whose start and length are unchanged take their numbers from `before`; the
// others take, in table order, the lowest numbers left.
void keep_partition_numbers(const DiskLayout& before, DiskLayout& after);

}  // namespace machine
