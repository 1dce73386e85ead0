/*
 * Follows one restart record in a temporary folder through request, replacement and clearing,
 * including clearing when nothing is pending.
 */
#include "machine/restart.h"

#include "testsupport.h"

#include <gtest/gtest.h>

TEST(Restart, RequestIsPendingUntilCleared) {
    testsupport::TempDir dir;
    EXPECT_FALSE(machine::pending_restart(dir.path()));
    // The line break must come back as a space, or the second half of the reason would be lost on
    // reading.
    machine::request_restart(dir.path(), "ardboot queued\nsecond line");
    auto reason = machine::pending_restart(dir.path());
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "ardboot queued second line");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "state/restart"));
    machine::request_restart(dir.path(), "again");
    EXPECT_EQ(*machine::pending_restart(dir.path()), "again");
    machine::clear_restart(dir.path());
    EXPECT_FALSE(machine::pending_restart(dir.path()));
    machine::clear_restart(dir.path());  // nothing pending: no error
}
