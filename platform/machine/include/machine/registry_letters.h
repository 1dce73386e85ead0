// The drive letters the NT disk registry holds, which take precedence over
// the ones NT works out from the partition tables: both the running system
// and a boot start from them.
#pragma once

#include "machine/drive_letters.h"
#include "machine/machine.h"

#include <cstdint>
#include <span>
#include <vector>

namespace machine {

struct DiskSignature {
    int disk = 0;
    std::uint32_t signature = 0;
};

// The assignments of a SYSTEM\DISK "Information" value for the disks with
// these MBR signatures: a sticky letter, or 0 for a partition that is to
// have none. Every count and offset is checked against the value's size; a
// value that does not hold together gives nothing.
FixedLetters registry_letters(std::span<const std::uint8_t> blob, const std::vector<DiskSignature>& disks);

// The machine's letters from its SYSTEM hive, when the hive and the value
// can be read; otherwise the letters stay those of the partition tables.
void apply_registry_letters(Machine& m);

}  // namespace machine
