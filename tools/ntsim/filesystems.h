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

}  // namespace ntsim
