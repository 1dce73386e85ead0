// A plain-text account of a machine: its system, disks, partitions, drive
// letters and a pending restart. What `ntsim show` prints.
#pragma once

#include <ostream>

namespace machine {

class Machine;

void describe(const Machine& m, std::ostream& out);

}  // namespace machine
