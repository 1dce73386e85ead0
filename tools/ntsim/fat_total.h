// mkfs.fat, given an offset and a block count, can size a volume one sector past its
// partition. This brings the boot sector's total back inside the partition.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ntsim {

// Returns true when the boot sector had to change. Throws std::runtime_error when the
// sector is no FAT boot sector or the image cannot be read or written.
bool clamp_fat_total(const std::filesystem::path& image, std::uint64_t volume_offset,
                     std::uint32_t partition_sectors);

}  // namespace ntsim
