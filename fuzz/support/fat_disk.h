// The FAT targets' disk: the input's sectors are a FAT volume at sector 63,
// in a primary partition that ends on the first cylinder boundary that holds
// the volume its boot sector describes (within the disk), of the type a
// formatter would give it.
#pragma once

#include "engine_disk.h"

#include <span>

namespace fuzz {

inline constexpr std::uint32_t kFatStart = 63;
// Sixteen cylinders: a FAT32 volume of the fewest clusters fits.
inline constexpr std::uint32_t kFatCylinders = 16;

struct FatDisk {
    partition_info_tag* pi = nullptr;  // null when the disk library made no record of it
    std::uint32_t sectors = 0;
};

// Resets the disk, lays the volume and reads the disk into the engine's records.
FatDisk lay_fat_disk(EngineDisk& e, std::span<const std::uint8_t> volume);

}  // namespace fuzz
