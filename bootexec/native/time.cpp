// The engine's clock in the boot-time build: the native system time, in
// local time for the file systems' date and time records.
#include "bootexec/ntfiles.h"
#include "core/kxtime.h"

namespace {

nt::TIME_FIELDS LocalNow() {
    nt::LARGE_INTEGER system{}, local{};
    nt::NtQuerySystemTime(&system);
    if (nt::RtlSystemTimeToLocalTime(&system, &local) != nt::STATUS_SUCCESS) local = system;
    nt::TIME_FIELDS f{};
    nt::RtlTimeToTimeFields(&local, &f);
    return f;
}

}  // namespace

u64 ntfsGetCurrentTime() {
    nt::LARGE_INTEGER t{};
    nt::NtQuerySystemTime(&t);
    return static_cast<u64>(t.QuadPart);
}

void kxDateGet(KX_DATE* date) {
    nt::TIME_FIELDS f = LocalNow();
    date->day = static_cast<u8>(f.Day);
    date->month = static_cast<u8>(f.Month);
    date->year = static_cast<u16>(f.Year);
    date->dayOfWeek = static_cast<u8>(f.Weekday);
}

void kxTimeGet(KX_TIME* time) {
    nt::TIME_FIELDS f = LocalNow();
    time->hour = static_cast<u8>(f.Hour);
    time->minute = static_cast<u8>(f.Minute);
    time->second = static_cast<u8>(f.Second);
    time->hundredths = static_cast<u8>(f.Milliseconds / 10);
}
