// FAT volumes made by mkfs.fat on a lettered partition of the machine's disks,
// for the FormatEx stand-in.
#pragma once

#include "win32/win32.h"

#include <cstdint>
#include <functional>
#include <string>

namespace win32 {

struct FatFormatRequest {
    char letter = 0;
    std::string label;                    // checked FAT label, may be empty
    std::uint32_t cluster_sectors = 0;    // 0: NT's default
    bool test_sectors = false;            // read every sector first
    std::function<bool(DWORD)> progress;  // a percentage; false stops
};

// "" when the volume was made, else why not.
std::string format_fat(const FatFormatRequest& req);

}  // namespace win32
