// The volume a FormatEx request names, held locked while it is formatted,
// as FORMAT holds it.
#pragma once

#include "machine/config.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace win32 {

struct FormatTarget {
    int disk = 0;
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
    std::uint64_t hidden = 0;
    machine::Geometry geometry;
    std::filesystem::path image;
    std::filesystem::path machine_folder;  // empty for a machine assembled in memory
    std::uint32_t serial = 0;
};

// The formatters write the image from a process of their own: the disk is
// told, so its next flush reaches the host.
void mark_written(const FormatTarget& t);

class VolumeClaim {
public:
    explicit VolumeClaim(char letter) : letter_(letter) {}
    ~VolumeClaim();
    VolumeClaim(const VolumeClaim&) = delete;
    VolumeClaim& operator=(const VolumeClaim&) = delete;
    // "" with the volume locked and `t` filled, else why not.
    std::string take(FormatTarget& t);

private:
    char letter_;
    bool held_ = false;
};

}  // namespace win32
