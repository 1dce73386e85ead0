// The machine's SYSTEM hive for `ntsim show` and `ntsim boot`, with a reason
// that names the file and what is wrong with it when it cannot be had.
#pragma once

#include "hive/hive.h"
#include "machine/machine.h"

#include <string>

namespace ntsim {

// False with *why set when the hive cannot be read.
bool load_system_hive(machine::Machine& m, hive::Hive& out, std::string* why);

}  // namespace ntsim
