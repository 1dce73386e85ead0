// The folders of the system and of the running program, as the machine names them.
#pragma once

#include "machine/config.h"

#include <string>

namespace win32 {

std::string windows_directory(const machine::SystemConfig& sys);  // "C:\WINNT"
std::string system_directory(const machine::SystemConfig& sys);   // "C:\WINNT\system32"
// program_dir and the host executable's name with ".exe".
std::string program_path(const machine::SystemConfig& sys);

}  // namespace win32
