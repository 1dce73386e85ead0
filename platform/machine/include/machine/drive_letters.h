// Drive letters as NT 4.0 gives them at boot: on each fixed disk in turn the
// first recognised primary partition, then every disk's recognised logical
// drives in chain order, then the remaining recognised primaries, from C: on.
// Removable media get no letter. Assignments held in the NT disk registry come
// first and keep their letters.
#pragma once

#include "machine/partition_table.h"

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

namespace machine {

struct PartitionRef {
    int disk = 0;
    std::uint64_t start = 0;  // absolute start sector
    auto operator<=>(const PartitionRef&) const = default;
};

struct LetteredVolume {
    char letter = 0;
    int disk = 0;
    int nt_number = 0;
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
    std::uint8_t type = 0;
};

// Letters fixed by the NT disk registry; 0 as the letter means "no letter".
using FixedLetters = std::map<PartitionRef, char>;

// `fixed_disks` in disk order. The result is ordered by letter.
std::vector<LetteredVolume> assign_drive_letters(const std::vector<DiskLayout>& fixed_disks,
                                                 const FixedLetters& fixed = {});

}  // namespace machine
