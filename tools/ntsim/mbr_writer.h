// Writes the partition-table sectors of a plan into a disk image.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "plan.h"

namespace ntsim {

using Sector = std::array<std::uint8_t, 512>;

inline constexpr std::size_t kSignatureOffset = 0x1B8;
inline constexpr std::size_t kEntriesOffset = 0x1BE;

// The master boot record gets a small boot program of our own, which says the disk
// cannot start a system and halts, and the disk signature.
Sector encode_table(const TableSector& table, std::uint32_t disk_signature);

// Throws std::runtime_error when the image cannot be written.
void write_tables(const std::filesystem::path& image, const DiskPlan& plan, std::uint32_t disk_signature);

}  // namespace ntsim
