// System time from the machine clock, waits that its speed-up shortens, and
// the calendar conversions.
#include "state.h"
#include "threads.h"
#include "time_internal.h"

#include <ctime>
#include <limits>

namespace nt::sim {

MachineTime machine_time(const machine::Machine& m) {
    MachineTime t;
    // Nanoseconds to 100 ns units, then moved from the 1970 epoch to the 1601 one.
    auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(m.clock().now().time_since_epoch()).count() / 100;
    t.now = units + kUnixEpochAs1601;
    // A speed of zero or less is ignored, since sleep_machine divides by it.
    if (!m.config().system.clock.real && m.config().system.clock.speed > 0) t.speed = m.config().system.clock.speed;
    return t;
}

MachineTime machine_time() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Without a machine the host's clock serves, so time calls still work after a failed load.
    if (machine::Machine* m = machine_of(s)) return machine_time(*m);
    MachineTime t;
    auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count() / 100;
    t.now = units + kUnixEpochAs1601;
    return t;
}

void sleep_machine(std::int64_t units) {
    // An absolute time already past arrives here as zero or less and returns at once.
    if (units <= 0) return;
    MachineTime t = machine_time();
    // Forever, in steps a request to end the thread can interrupt.
    if (units > std::numeric_limits<std::int64_t>::max() / 200) {
        // Waits beyond about 146 years land here; only ThreadExit leaves the loop.
        for (;;) wait_real(std::chrono::hours(1));
    }
    // Ten units make a microsecond: 50000000 units at speed 1000 are 5000 host microseconds.
    wait_real(std::chrono::microseconds(units / 10 / t.speed));
}

}  // namespace nt::sim

namespace nt {

NTSTATUS NtQuerySystemTime(LARGE_INTEGER* time) {
    if (!time) return STATUS_INVALID_PARAMETER;
    sim::cancellation_point();
    time->QuadPart = sim::machine_time().now;
    return STATUS_SUCCESS;
}

NTSTATUS NtDelayExecution(BOOLEAN, LARGE_INTEGER* interval) {
    if (!interval) return STATUS_INVALID_PARAMETER;
    sim::cancellation_point();
    std::int64_t v = interval->QuadPart;
    // The smallest value has no positive counterpart, so negating it would overflow; it becomes
    // the endless wait.
    if (v == std::numeric_limits<std::int64_t>::min()) {
        sim::sleep_machine(std::numeric_limits<std::int64_t>::max());
    } else if (v < 0) {
        sim::sleep_machine(-v);
    } else {
        sim::sleep_machine(v - sim::machine_time().now);
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlSystemTimeToLocalTime(const LARGE_INTEGER* system_time, LARGE_INTEGER* local_time) {
    if (!system_time || !local_time) return STATUS_INVALID_PARAMETER;
    std::int64_t units = system_time->QuadPart;
    std::time_t t = static_cast<std::time_t>((units - sim::kUnixEpochAs1601) / 10000000);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return STATUS_INVALID_PARAMETER;
    // The offset is added to the original units, so the fraction of a second that the division
    // dropped is kept. An offset of 3600 seconds adds 36000000000 units.
    local_time->QuadPart = units + static_cast<std::int64_t>(tm.tm_gmtoff) * 10000000;
    return STATUS_SUCCESS;
}

void RtlTimeToTimeFields(const LARGE_INTEGER* time, TIME_FIELDS* f) {
    // Times before 1601 are shown as its first instant.
    std::int64_t units = time->QuadPart < 0 ? 0 : time->QuadPart;
    std::int64_t days = units / sim::kUnitsPerDay;
    std::int64_t rest = units % sim::kUnitsPerDay;
    // 1601-01-01 was a Monday.
    f->Weekday = static_cast<CSHORT>((days + 1) % 7);
    // For a rest of 863999990000 units, the last millisecond of a day, the divisions give 23, 1439
    // % 60 = 59, 86399 % 60 = 59 and 86399999 % 1000 = 999.
    f->Hour = static_cast<CSHORT>(rest / 36000000000ll);
    f->Minute = static_cast<CSHORT>(rest / 600000000ll % 60);
    f->Second = static_cast<CSHORT>(rest / 10000000ll % 60);
    f->Milliseconds = static_cast<CSHORT>(rest / 10000ll % 1000);
    // civil_from_days counts from 1970, so day 134774 of the 1601 count becomes day 0.
    sim::CivilDate d = sim::civil_from_days(days - sim::kDaysFrom1601To1970);
    f->Year = static_cast<CSHORT>(d.year);
    f->Month = static_cast<CSHORT>(d.month);
    f->Day = static_cast<CSHORT>(d.day);
}

}  // namespace nt
