// The OS/2 Boot Manager of a disk that has one: its partition's signature,
// settings and menu table, and the menu bytes of the logical drives'
// extended boot records.
#pragma once

#include <filesystem>

#include "plan.h"

namespace ntsim {

// The menu lists every volume with a menu name, in the disk's slot of the
// table; a 30-second timeout. Nothing is written on a disk without a Boot
// Manager partition. Throws std::runtime_error when the image cannot be written.
void write_boot_manager(const std::filesystem::path& image, const DiskPlan& plan, std::uint32_t disk_number);

}  // namespace ntsim
