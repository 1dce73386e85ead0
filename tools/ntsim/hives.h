// The registry hives of a fresh NT 4.0 installation, put into the Windows
// directory of a new machine through mtools:
//   WINNT\SYSTEM32\CONFIG\system and system.alt (identical), software, default
//   WINNT\Profiles\Administrator\NTUSER.DAT
// SYSTEM holds Select (Current 1, Default 1, Failed 0, LastKnownGood 2),
// ControlSet001 and ControlSet002 with BootExecute "autocheck autochk *",
// Setup\SystemPartition naming the partition of boot.ini, and DISK\Information
// describing the disks as made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hive/hive.h"
#include "plan.h"

namespace ntsim {

// `system_partition` is a device path ("\Device\Harddisk0\Partition1").
hive::Hive system_hive(const std::string& system_partition, const std::vector<std::uint8_t>& disk_information);
hive::Hive software_hive();
// The hive of a user profile, also HKU\.DEFAULT's.
hive::Hive user_hive();

// Writes the hives into the Windows volume of the plans; a machine without one
// gets none. `images[d]` is the image of plans[d]. Throws ToolFailure or
// std::runtime_error.
void write_hives(const std::vector<std::filesystem::path>& images, const std::vector<DiskPlan>& plans,
                 const std::filesystem::path& scratch);

}  // namespace ntsim
