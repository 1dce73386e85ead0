// The machine's local date and time in the forms the file systems pack into
// their records.
#pragma once

#include "core/kxtypes.h"

struct KX_DATE {
    u8 day;        // 1-31
    u8 month;      // 1-12
    u16 year;      // full year, 1999
    u8 dayOfWeek;  // 0 = Sunday
};

struct KX_TIME {
    u8 hour;
    u8 minute;
    u8 second;
    u8 hundredths;
};

void kxDateGet(KX_DATE* date);
void kxTimeGet(KX_TIME* time);

// Local time as a clock reports it.
struct KX_LOCAL_TIME {
    u16 year;
    u16 month;      // 1-12
    u16 dayOfWeek;  // 0 = Sunday
    u16 day;
    u16 hour;
    u16 minute;
    u16 second;
    u16 milliseconds;
};

// Where kxDateGet and kxTimeGet read the time. The default is the host clock;
// the simulated machine binds its own settable clock here. A null source
// restores the host clock. Returns the source it replaces (null for the host).
using KX_CLOCK_SOURCE = void (*)(KX_LOCAL_TIME* now);
KX_CLOCK_SOURCE kxSetClockSource(KX_CLOCK_SOURCE source);

// The host clock in the host's time zone.
void kxHostLocalTime(KX_LOCAL_TIME* now);

// seconds since 1970-01-01 00:00 UTC in the host's time zone; false when the
// host cannot represent that time.
bool kxLocalTimeFromUnix(s64 seconds, u32 milliseconds, KX_LOCAL_TIME* out);
