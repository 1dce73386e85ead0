// Makes the file system of one planned volume with the real tools.
#pragma once

#include <filesystem>
#include <string>

#include "plan.h"

namespace ntsim {

// `seed` names the volume (layout, disk, index) so its serial number and UUID repeat.
// `scratch` is a folder for temporary files. Throws ToolFailure or std::runtime_error.
void make_filesystem(const std::filesystem::path& image, const PlannedVolume& volume, const std::string& seed,
                     const std::filesystem::path& scratch);

// An HPFS volume from the filled FAT16 volume that make_filesystem made for
// it, by the engine's own conversion (hpfsmake).
void convert_to_hpfs(const std::filesystem::path& image, const PlannedVolume& volume, std::uint32_t disk_sectors,
                     const std::string& seed);

}  // namespace ntsim
