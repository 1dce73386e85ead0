// Fresh volume serial numbers from the machine clock and a call counter.
#include "fat/fat_serial.h"

#include "core/kxtime.h"

namespace {

u32 stamp = 0;

// Seconds since 1970 of the local date and time (days from the civil date).
u32 NowSeconds() {
    KX_DATE d{};
    KX_TIME t{};
    kxDateGet(&d);
    kxTimeGet(&t);
    s64 y = d.year, m = d.month;
    y -= m <= 2;
    const s64 era = (y >= 0 ? y : y - 399) / 400;
    const s64 yoe = y - era * 400;
    const s64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const s64 days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return static_cast<u32>(days * 86400 + t.hour * 3600 + t.minute * 60 + t.second);
}

}  // namespace

u32 GimmeUniqueID() {
    ++stamp;
    const u32 t = NowSeconds();
    const u32 id = stamp + t * stamp;
    return id != 0 ? id : t;
}
