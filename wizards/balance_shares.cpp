/*
 * Decides how much each partition gives or takes when free space is evened out, by comparing its
 * spare sectors with an average. Spread has to run first: it returns the average and also corrects
 * the spares in place, and ShrunkSize and Growth rely on both. Those two change nothing themselves
 * but return a size or an amount on cylinder boundaries for the caller to apply.
 */
#include "balance_shares.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

namespace balance {

bool IsData(u8 type) { return type == FS_NTFS || type == FS_HPFS || type == FS_FAT || type == FS_FAT32; }

bool TakesLeftover(u8 type) { return type == FS_NTFS || type == FS_HPFS || type == FS_FAT32; }

// With 1000 sectors used the need is 1200, but a flagged minimum of 5000 takes its place.
s64 Need(u32 used, u32 flags, u32 minimum) {
    if ((flags & VPLAN_MINIMUM) && used <= minimum) return minimum;
    return static_cast<s64>(used * 1.2);
}

namespace {

// What the FAT tables can address, wherever the partition lies.
s64 FatCapacity(VPartition* p) {
    std::unique_ptr<VLimits> limits{p->GetLimits(0, VLIM_PLAN_FULL)};
    if (!limits) return p->Size();
    // Lifting this bound leaves the file system's own limits to decide the result.
    limits->maximumSize = std::numeric_limits<u32>::max();
    return limits->GetLargestSize();
}

}  // namespace

s64 Spread(std::vector<Share>& shares, s64 excess) {
    if (shares.empty()) return 0;
    const s64 average = excess / static_cast<s64>(shares.size());
    s64 leftover = 0;
    for (Share& s : shares) {
        if (s.type != FS_FAT || s.spare >= average) continue;
        const s64 largest = std::max<s64>(FatCapacity(s.partition), s.size);
        const s64 over = s.size + (average - s.spare) - largest;
        if (over <= 0) continue;
        leftover += over;
        // The corrected spare makes Growth ask for just what fits. With size 100, spare 20,
        // average 70 and capacity 130, 20 are left over and the spare becomes 40, so the share
        // grows by 30.
        s.spare = average - (largest - s.size);
    }
    const auto takers = std::count_if(shares.begin(), shares.end(), [](const Share& s) { return TakesLeftover(s.type); });
    // Without a taker the leftover stays free space.
    if (leftover > 0 && takers > 0)
        for (Share& s : shares)
            if (TakesLeftover(s.type)) s.spare -= leftover / takers;
    return average;
}

u32 ShrunkSize(VDrive& drive, const Share& s, s64 average, u32 start) {
    if (s.spare <= average) return s.size;
    s64 floor = (s.flags & VPLAN_MINIMUM) ? s.minimum : 0;
    if (std::unique_ptr<VLimits> limits{s.partition->GetLimits(0, VLIM_PLAN)})
        floor = std::max<s64>(floor, limits->minimumSize);
    // The result never falls below the floor, and a share giving less than a cylinder usually
    // keeps its size because its end rounds back up.
    const s64 wanted = std::max<s64>(static_cast<s64>(s.size) - (s.spare - average), floor);
    if (wanted >= s.size) return s.size;
    const u32 end = drive.AlignToCylinder(start + static_cast<u32>(wanted), VALIGN_UP);
    return std::min(end - start, s.size);
}

s64 Growth(VDrive& drive, const Share& s, s64 average, u32 end, s64 left) {
    if (average - s.spare < 1) return 0;
    s64 growth = static_cast<s64>(drive.AlignToCylinder(static_cast<u32>(end + (average - s.spare)), VALIGN_UP)) - end;
    growth = std::min(growth, left);
    if (growth < 1) return -1;
    if (s.type == FS_FAT) {
        // A FAT partition already at its capacity gets 0, not -1, so the shares after it still
        // have their turn.
        const s64 room = std::max<s64>(FatCapacity(s.partition) - s.size, 0);
        growth = std::min<s64>(growth, drive.AlignToCylinder(static_cast<u32>(end + room), VALIGN_DOWN) - end);
    }
    return std::max<s64>(growth, 0);
}

}  // namespace balance
