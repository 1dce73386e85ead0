// The disk library of a test opened over a machine folder that ntsim made,
// with the test's own image as disk 1.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/kxpart.h"
#include "core/kxtypes.h"

namespace testsupport {

// Adds [disk1] (disks/disk1.img, fixed, then `disk_lines`) and, when there
// are any, the [faults] lines to the machine's machine.ini.
void add_disk1(const std::filesystem::path& machine, const std::string& disk_lines, const std::string& faults);

// The library opened as the program starts it on the machine: the folder in
// use, the Win32 layer fresh, `args` as the engine's command line (argv
// keeps the pointers alive while the library runs).
KXRESULT open_disk_library(const std::filesystem::path& machine, std::vector<std::string>& args,
                           std::vector<char*>& argv);

// The record of the volume at `start` on disk 1; null when there is none.
partition_info_tag* disk1_partition(u32 start);

}  // namespace testsupport
