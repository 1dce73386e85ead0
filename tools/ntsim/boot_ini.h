// The boot.ini NT 4.0 setup leaves in the root of the system partition.
#pragma once

#include <cstdint>
#include <string>

namespace ntsim {

// "multi(0)disk(0)rdisk(R)partition(P)\DIR"
std::string arc_path(std::uint32_t rdisk, std::uint32_t partition, const std::string& directory);

// CR LF line ends, as the loader reads it.
std::string boot_ini_text(const std::string& arc_path_of_windows);

}  // namespace ntsim
