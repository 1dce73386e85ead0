// The NT disk registry's "Information" value (HKLM\SYSTEM\DISK) for the disks of
// a new machine: one description per disk with its signature, one 52-byte entry
// per partition of a type NT may mount, with the drive letter NT gives it; no
// fault-tolerance sets. Laid out as the engine's rebuild lays it out, so a
// first rebuild on an unchanged machine finds nothing to write.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/drive_letters.h"
#include "machine/partition_table.h"

namespace ntsim {

struct RegistryDisk {
    std::uint32_t signature = 0;
    machine::DiskLayout layout;
};

inline constexpr std::size_t kDiskConfigHeaderBytes = 44;
inline constexpr std::size_t kDiskPartitionBytes = 52;

// `letters` as machine::assign_drive_letters gives them for these disks.
std::vector<std::uint8_t> disk_information(const std::vector<RegistryDisk>& disks,
                                           const std::vector<machine::LetteredVolume>& letters);

}  // namespace ntsim
