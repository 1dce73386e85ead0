// The built program as a user meets it: a window on a display, closed
// through its own menu.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport.h"

namespace {

TEST(ArdentixProcess, ShowsItsWindowAndClosesThroughItsMenu) {
    testsupport::TempDir tmp;
    std::filesystem::path machine = testsupport::make_machine(tmp.path() / "m", "demo");
    const std::filesystem::path picture = std::filesystem::path(ARDENTIX_BIN).parent_path() / "ardentix-window.png";
    std::filesystem::remove(picture);
    auto r = testsupport::run({TEST_SOURCE_DIR "/tools/ardentix-window.sh", ARDENTIX_BIN, machine.string(),
                               picture.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(std::filesystem::exists(picture));
    EXPECT_GT(std::filesystem::file_size(picture), 1000u);
    // Its window entry went with it.
    EXPECT_FALSE(std::filesystem::exists(machine / "state/windows") &&
                 std::filesystem::file_size(machine / "state/windows") > 0);
}

}  // namespace
