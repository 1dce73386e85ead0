/*
 * Supplies local date and time from the host clock or from a source the caller installs. kxDateGet
 * and kxTimeGet both go through readClock, which prefers the installed source. Each call reads the
 * clock anew, so a date and a time fetched around midnight can belong to different days.
 */
#include "core/kxtime.h"

#include <ctime>

namespace {

KX_CLOCK_SOURCE g_clock = nullptr;

void readClock(KX_LOCAL_TIME* now) {
    if (g_clock != nullptr)
        g_clock(now);
    else
        kxHostLocalTime(now);
}

}  // namespace

// Returns the previous source so that a caller can put it back; null selects the host clock again.
KX_CLOCK_SOURCE kxSetClockSource(KX_CLOCK_SOURCE source) {
    KX_CLOCK_SOURCE old = g_clock;
    g_clock = source;
    return old;
}

bool kxLocalTimeFromUnix(s64 seconds, u32 milliseconds, KX_LOCAL_TIME* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The year must fit 16 bits. On failure out is left untouched.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 0xFFFF)
        return false;
    out->year = static_cast<u16>(tm.tm_year + 1900);
    out->month = static_cast<u16>(tm.tm_mon + 1);
    out->dayOfWeek = static_cast<u16>(tm.tm_wday);
    out->day = static_cast<u16>(tm.tm_mday);
    out->hour = static_cast<u16>(tm.tm_hour);
    out->minute = static_cast<u16>(tm.tm_min);
    out->second = static_cast<u16>(tm.tm_sec);
    out->milliseconds = static_cast<u16>(milliseconds % 1000);
    return true;
}

void kxHostLocalTime(KX_LOCAL_TIME* now) {
    std::timespec ts{};
    // timespec_get returns 0 on failure, and the fixed date then keeps now filled.
    if (std::timespec_get(&ts, TIME_UTC) == 0 ||
        !kxLocalTimeFromUnix(ts.tv_sec, static_cast<u32>(ts.tv_nsec / 1000000), now))
        *now = KX_LOCAL_TIME{1970, 1, 4, 1, 0, 0, 0, 0};  // the epoch: a Thursday
}

void kxDateGet(KX_DATE* date) {
    KX_LOCAL_TIME now{};
    readClock(&now);
    date->day = static_cast<u8>(now.day);
    date->month = static_cast<u8>(now.month);
    date->year = now.year;
    date->dayOfWeek = static_cast<u8>(now.dayOfWeek);
}

void kxTimeGet(KX_TIME* time) {
    KX_LOCAL_TIME now{};
    readClock(&now);
    time->hour = static_cast<u8>(now.hour);
    time->minute = static_cast<u8>(now.minute);
    time->second = static_cast<u8>(now.second);
    time->hundredths = static_cast<u8>(now.milliseconds / 10);
}
