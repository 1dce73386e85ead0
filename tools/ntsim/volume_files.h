// Fills a new FAT volume through mtools: the sample files everywhere, and on the
// Windows volume the Windows and program folders and boot.ini. An ext2 volume
// gets the sample files through debugfs, with a symbolic link and a pipe.
#pragma once

#include <filesystem>
#include <string>

#include "plan.h"

namespace ntsim {

// `boot_ini` is empty for volumes other than the Windows one. Throws ToolFailure or
// std::runtime_error.
void populate_fat_volume(const std::filesystem::path& image, const PlannedVolume& volume,
                         const std::string& boot_ini, const std::filesystem::path& scratch);
void populate_ext2_volume(const std::filesystem::path& image, const PlannedVolume& volume,
                          const std::filesystem::path& scratch);

}  // namespace ntsim
