// machine.ini of a new machine: an NT 4.0 Server, Service Pack 6 (the windowed program needs 4 or later), run by an administrator.
#pragma once

#include <cstddef>
#include <string>

namespace ntsim {

// Folders of C: that machine.ini names (windows_dir, program_dir).
inline constexpr const char* kWindowsDirName = "WINNT";
inline constexpr const char* kProgramDirName = "ARDENTIX";

std::string disk_image_path(std::size_t disk);  // "disks/disk0.img", relative to the machine folder
std::string machine_ini_text(std::size_t disk_count);

}  // namespace ntsim
