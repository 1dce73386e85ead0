/*
 * Gives callers the time in FILETIME form, taken from the loaded machine's clock, or from the
 * host's system clock when no machine can be loaded.
 */
#include "state.h"
#include "win32/systime.h"

#include <chrono>

namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond units.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* time) {
    if (!time) return;
    std::chrono::system_clock::time_point now;
    {
        win32::State& s = win32::state();
        // Held just for reading the clock; the conversion below works on a local copy.
        std::lock_guard lock(s.mutex);
        machine::Machine* m = win32::machine_of(s);
        now = m ? m->clock().now() : std::chrono::system_clock::now();
    }
    // The Unix epoch itself, a count of 0, comes out as 116444736000000000.
    auto units = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                     now.time_since_epoch())
                     .count() +
                 kUnixEpochAsFileTime;
    auto v = static_cast<std::uint64_t>(units);
    time->dwLowDateTime = static_cast<DWORD>(v);
    time->dwHighDateTime = static_cast<DWORD>(v >> 32);
}
