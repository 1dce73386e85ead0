// What a boot sets up beyond the partition tables: the drive letters the NT
// disk registry holds, and \SystemRoot.
#pragma once

#include "machine/machine.h"
#include "machine/registry_letters.h"

#include <optional>
#include <string>

namespace nt::sim {

using machine::DiskSignature;
using machine::registry_letters;

// Letters from the machine's SYSTEM hive (when it can be read), then the
// target of \SystemRoot: the Windows directory's partition device and path.
std::optional<std::string> boot_namespace(machine::Machine& m);

}  // namespace nt::sim
