// Files of known contents that every FAT volume of a new machine holds, so tests can
// check that contents survive moves, copies and resizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntsim {

struct SampleFile {
    std::string path;  // from the volume's root, '/' between folders
    std::vector<std::uint8_t> bytes;
};

const std::vector<SampleFile>& sample_files();

}  // namespace ntsim
