// The machine clock: the host's, or a start time that runs N times faster,
// so tests can repeat runs and skip through the boot-time program's waits.
// At speed 0 it stands still (the fuzz harnesses: the same input gives the
// same serial numbers and times) and waits return at once.
#pragma once

#include "machine/config.h"

#include <chrono>

namespace machine {

class Clock {
public:
    explicit Clock(const ClockConfig& cfg);

    // The machine's current time (UTC).
    std::chrono::system_clock::time_point now() const;
    // Waits until `machine_time` has passed on the machine clock.
    void sleep_for(std::chrono::milliseconds machine_time) const;

private:
    ClockConfig cfg_;
    std::chrono::steady_clock::time_point loaded_;
};

}  // namespace machine
