#include "machine/clock.h"

#include <thread>

namespace machine {

Clock::Clock(const ClockConfig& cfg) : cfg_(cfg), loaded_(std::chrono::steady_clock::now()) {}

std::chrono::system_clock::time_point Clock::now() const {
    if (cfg_.real) return std::chrono::system_clock::now();
    // In microseconds, a day at the highest speed-up still fits.
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - loaded_);
    auto start = std::chrono::system_clock::time_point{std::chrono::seconds{cfg_.start_unix}};
    return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed * cfg_.speed);
}

void Clock::sleep_for(std::chrono::milliseconds machine_time) const {
    if (machine_time.count() <= 0) return;
    std::uint32_t speed = cfg_.real ? 1 : cfg_.speed;
    if (speed == 0) return;  // a clock that stands still waits for nothing
    std::this_thread::sleep_for(std::chrono::microseconds{machine_time} / speed);
}

}  // namespace machine
