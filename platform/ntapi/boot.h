// What a boot sets up beyond the partition tables: the drive letters the NT
// disk registry holds, and \SystemRoot.
#pragma once

#include "machine/drive_letters.h"
#include "machine/machine.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nt::sim {

struct DiskSignature {
    int disk = 0;
    std::uint32_t signature = 0;
};

// The assignments of a SYSTEM\DISK "Information" value for the disks with
// these MBR signatures: a sticky letter, or 0 for a partition that is to
// have none. Every count and offset is checked against the value's size; a
// value that does not hold together gives nothing.
machine::FixedLetters registry_letters(std::span<const std::uint8_t> blob, const std::vector<DiskSignature>& disks);

// Letters from the machine's SYSTEM hive (when it can be read), then the
// target of \SystemRoot: the Windows directory's partition device and path.
std::optional<std::string> boot_namespace(machine::Machine& m);

}  // namespace nt::sim
