// What in a disk's partition tables no system could use as it stands: parts
// outside the disk (an image cut short, a table of another disk), parts that
// overlap or lie outside their extended partition. `ntsim show` and `ntsim
// boot` print these, so that a machine is never described without them.
#pragma once

#include "machine/partition_table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

class Machine;

// One line for each problem, naming the partitions by their first sector.
std::vector<std::string> layout_problems(const DiskLayout& layout, std::uint64_t sector_count);

// The problems of every disk of the machine, each led by "diskN: ".
std::vector<std::string> machine_layout_problems(const Machine& m);

}  // namespace machine
