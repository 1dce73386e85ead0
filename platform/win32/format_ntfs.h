// NTFS 1.2 volumes made by the engine's own formatter program on a lettered
// partition of the machine's disks, for the FormatEx stand-in.
#pragma once

#include "win32/win32.h"

#include <cstdint>
#include <functional>
#include <string>

namespace win32 {

struct NtfsFormatRequest {
    char letter = 0;
    std::string label;                    // UTF-8, checked, may be empty
    std::uint32_t cluster_sectors = 0;    // 0: the formatter's default
    bool test_sectors = false;            // read every sector first
    std::function<bool(DWORD)> progress;  // a percentage; false stops
};

// "" when the volume was made, else why not.
std::string format_ntfs(const NtfsFormatRequest& req);

}  // namespace win32
