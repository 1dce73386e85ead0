// The share rule that the plan of a redistribution and its execution both
// follow: who takes part, what each one needs, and how much each gives up
// or takes, in whole cylinders as the model can carry them out.
#pragma once

#include <cstddef>
#include <vector>

#include "core/kxtypes.h"

class VDrive;
class VPartition;

namespace balance {

constexpr std::size_t kShares = 24;

bool IsData(u8 type);
// A share's taker of what FAT partitions cannot hold.
bool TakesLeftover(u8 type);
s64 Need(u32 used, u32 flags, u32 minimum);

struct Share {
    VPartition* partition = nullptr;
    u8 type = 0;
    u32 size = 0;
    u32 flags = 0, minimum = 0;
    s64 spare = 0;
};

// The average spare; FAT partitions that cannot grow to it hand the rest
// to the NTFS, HPFS and FAT32 shares, whose spares drop by an equal part.
s64 Spread(std::vector<Share>& shares, s64 excess);

// The size a share above the average shrinks to, ending on a cylinder.
u32 ShrunkSize(VDrive& drive, const Share& share, s64 average, u32 start);

// What a share below the average takes, in whole cylinders from an end on
// one, at most what is left and what its file system can hold; -1 when
// nothing is left, which ends the handing out.
s64 Growth(VDrive& drive, const Share& share, s64 average, u32 end, s64 left);

}  // namespace balance
