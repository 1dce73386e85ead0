// The input form of the disk targets: a disk described by the sectors that
// are not zero. Each record is a 4-byte little-endian sector number (relative
// to where the target lays the input) and the 512 bytes of that sector; a
// short last record fills what it has of its sector. Seeds are packed from
// real images by fuzz_pack, so a mutation works on the few sectors that hold
// structures instead of megabytes of zeros.
#pragma once

#include "machine/memory_image.h"

#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

inline constexpr std::size_t kSectorRecord = 4 + 512;

// Lays the records at `base` + their sector numbers; records that fall past
// `limit` sectors from base are dropped, so an input stays inside its volume.
void lay_sectors(machine::MemoryImage& image, std::span<const std::uint8_t> input, std::uint64_t base,
                 std::uint64_t limit);

// The record of one sector, for harnesses and the packer.
void append_sector(std::vector<std::uint8_t>& out, std::uint32_t sector, const std::uint8_t* bytes);

// The data of the first record for `sector`, or null: a target reads the
// boot sector of its input before it lays the disk.
const std::uint8_t* find_sector(std::span<const std::uint8_t> input, std::uint32_t sector, std::size_t* length);

}  // namespace fuzz
