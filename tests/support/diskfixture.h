// Disk images for tests that must not wait for `ntsim create`: sparse files,
// partition tables written byte by byte, FAT volumes made by mkfs.fat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// One 16-byte table entry as stored: the start is relative, as on disk.
struct TableEntry {
    std::uint8_t type = 0;
    std::uint32_t rel_start = 0;
    std::uint32_t sectors = 0;
    bool boot = false;
};

// A partition by absolute sectors.
struct Part {
    std::uint8_t type = 0;
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
    bool boot = false;
};

// A sparse image of `bytes`, replacing any file there.
void make_image(const std::filesystem::path& img, std::uint64_t bytes);

// Writes up to four entries and the 0xAA55 signature into sector `sector`.
void write_table(const std::filesystem::path& img, std::uint64_t sector, const std::vector<TableEntry>& entries);

// The first entry of the MBR, CHS fields included as the disk library checks
// them (past cylinder 1023 both are 1023 / heads - 1 / sectors per track);
// the other entries stay as they are.
void write_first_entry(const std::filesystem::path& img, std::uint8_t type, std::uint32_t start,
                       std::uint32_t sectors, std::uint32_t heads = 255, std::uint32_t spt = 63);

// An MBR with `primaries`; when `logicals` are given, the primary of type 0x05
// or 0x0F holds them as NT lays them out: each drive one track (63 sectors)
// after its table, links relative to the extended partition.
void write_layout(const std::filesystem::path& img, const std::vector<Part>& primaries,
                  const std::vector<Part>& logicals = {});

// mkfs.fat on the partition's byte range (`fat_bits` 12, 16 or 32); `sectors` must be even.
void make_fat(const std::filesystem::path& img, const Part& part, int fat_bits, const std::string& label = "TEST");

// Reads or writes bytes of a file at an offset.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p, std::uint64_t offset, std::size_t size);
void write_bytes(const std::filesystem::path& p, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

// A program of Debian's /sbin or /usr/sbin, which may be off the test's PATH.
std::string sbin(const std::string& name);

}  // namespace testsupport
