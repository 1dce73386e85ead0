/*
 * Converts between seconds since 1970 and NTFS time, which counts 100 ns units from 1601; the
 * current time comes from a replaceable clock, or the C library when none is set.
 */
#include <ctime>

#include "ntfs/ntfs_helpers.h"

namespace {

constexpr u64 kEpochDelta = 116444736000000000ull;
NTFS_CLOCK gClock = nullptr;

}  // namespace

void ntfsSetClock(NTFS_CLOCK clock) { gClock = clock; }

u64 ntfsPosixToNtTime(u32 seconds) { return u64{seconds} * 10000000ull + kEpochDelta; }

u32 ntfsNtToPosixTime(u64 ntTime) {
    // Earlier times would wrap in the unsigned subtraction.
    if (ntTime < kEpochDelta) return 0;
    return static_cast<u32>((ntTime - kEpochDelta) / 10000000ull);
}

u64 ntfsGetCurrentTime() {
    u32 now = gClock ? gClock() : static_cast<u32>(std::time(nullptr));
    return ntfsPosixToNtTime(now);
}
