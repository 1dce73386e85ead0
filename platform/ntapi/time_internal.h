// NT time (100-ns units since 1601-01-01 UTC) and the machine clock.
#pragma once

#include <cstdint>

namespace machine {
class Machine;
}

namespace nt::sim {

inline constexpr std::int64_t kUnixEpochAs1601 = 116444736000000000ll;
inline constexpr std::int64_t kUnitsPerDay = 864000000000ll;
inline constexpr std::int64_t kDaysFrom1601To1970 = 134774;

struct MachineTime {
    std::int64_t now = 0;     // NT time
    std::uint32_t speed = 1;  // machine time runs this many times faster
};

MachineTime machine_time();
// The same from a machine at hand (under the state lock).
MachineTime machine_time(const machine::Machine& m);
// Waits that much machine time (100-ns units); a request to end the thread
// interrupts it.
void sleep_machine(std::int64_t units);

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date.
constexpr CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

}  // namespace nt::sim
