/*
 * Checks the machine clock in three modes: following the host, running faster from a set start,
 * and standing still. Waits are measured on the host's steady clock, with wide upper bounds to
 * allow for a slow host.
 */
#include "machine/clock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono;

TEST(MachineClock, RealFollowsTheHost) {
    machine::Clock c(machine::ClockConfig{});
    auto d = c.now() - system_clock::now();
    EXPECT_LT(duration_cast<seconds>(d < d.zero() ? -d : d).count(), 2);
}

TEST(MachineClock, StartsAtItsTimeAndRunsFaster) {
    machine::ClockConfig cfg;
    cfg.real = false;
    cfg.start_unix = 946684740;  // 1999-12-31 23:59:00
    cfg.speed = 1000;
    machine::Clock c(cfg);
    auto t0 = c.now();
    EXPECT_GE(t0, system_clock::time_point{seconds{946684740}});
    // At speed 1000 these 5 seconds are 5 ms of host time since the clock was made.
    EXPECT_LT(t0, system_clock::time_point{seconds{946684740 + 5}});

    // A 15-second machine wait takes 15 ms here.
    auto host0 = steady_clock::now();
    c.sleep_for(seconds{15});
    auto host = steady_clock::now() - host0;
    EXPECT_GE(c.now() - t0, seconds{15});
    EXPECT_LT(host, seconds{5});
}

TEST(MachineClock, AtSpeedZeroStandsStillAndWaitsForNothing) {
    machine::ClockConfig cfg;
    cfg.real = false;
    cfg.start_unix = 946684740;
    cfg.speed = 0;
    machine::Clock c(cfg);
    auto host0 = steady_clock::now();
    c.sleep_for(hours{1});
    EXPECT_LT(steady_clock::now() - host0, seconds{5});
    // Host time passes here, so a clock that moved at all would show it.
    std::this_thread::sleep_for(milliseconds{20});
    EXPECT_EQ(c.now(), system_clock::time_point{seconds{946684740}});
}
