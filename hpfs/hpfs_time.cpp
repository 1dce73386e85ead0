/*
 * Converts between packed 16-bit date and time words, seconds counted from the start of 1970, and
 * decimal text. The current time is packed into the same words first and then goes through
 * DateToSecs, so clock values and stored ones share the two-second step.
 */
#include "hpfs/hpfs_time.h"

#include "core/kxtime.h"

namespace {

constexpr u32 kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool Leap(u32 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Out-of-range months are clamped and day 0 counts as day 1, so the table index stays within 0 to
// 11. 1980-03-01 gives 59 table days, 3650 for ten years, 1 for this year's leap day and 2 for
// 1972 and 1976: 3712 days.
u32 DateToSecs(u16 date, u16 time) {
    const u32 year = 1980 + (date >> 9);
    u32 month = (date >> 5) & 15;
    const u32 day = date & 31;
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    const u32 days = (day ? day - 1 : 0) + kDaysBefore[month - 1];
    u32 secs = days * 86400 + (year - 1970) * 31536000 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 +
               2 * (time & 31);
    if (month > 2 && Leap(year)) secs += 86400;
    // Leap days of the years before, counted the true Gregorian way (2100 is
    // no leap year).
    u32 leaps = 0;
    for (u32 y = 1970; y < year; ++y) leaps += Leap(y);
    return secs + leaps * 86400;
}

u32 kxGetCurrentTime() {
    KX_DATE d{};
    KX_TIME t{};
    kxDateGet(&d);
    kxTimeGet(&t);
    const u32 year = d.year < 1980 ? 0 : d.year - 1980;
    const u16 date = static_cast<u16>(((year & 0x7F) << 9) | (d.month << 5) | d.day);
    const u16 time = static_cast<u16>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    return DateToSecs(date, time);
}

// Stops at the first character that is no digit, so "12ab" gives 12; null or empty text gives 0.
u32 ConvertNum(const char* text) {
    u32 n = 0;
    for (const char* p = text; p && *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<u32>(*p - '0');
    return n;
}
