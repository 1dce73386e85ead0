// Test helpers that look at made machines with the real tools and raw reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ntsim_test {

// One partition as `sfdisk --json` lists it.
struct SfdiskPartition {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    unsigned type = 0;
    bool bootable = false;
};

struct SfdiskTable {
    bool ok = false;
    std::uint32_t id = 0;  // the disk signature
    std::vector<SfdiskPartition> partitions;
    std::string raw;
};

SfdiskTable sfdisk_json(const std::filesystem::path& image);

// Start-C/H/S and End-C/H/S as `sfdisk -l` prints them, keyed by start sector.
struct SfdiskChs {
    std::uint32_t start = 0;
    std::string begin, end;  // "c/h/s"
};
std::vector<SfdiskChs> sfdisk_chs(const std::filesystem::path& image);

// The whole file, read in one go.
std::vector<std::uint8_t> read_whole(const std::filesystem::path& file);
std::vector<std::uint8_t> read_sectors(const std::filesystem::path& image, std::uint64_t lba, std::uint32_t count);
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at);
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at);

// Copies a partition into its own file, for checkers that take no offset.
void extract(const std::filesystem::path& image, std::uint64_t start, std::uint64_t count,
             const std::filesystem::path& out);

}  // namespace ntsim_test
