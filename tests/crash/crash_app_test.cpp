// The windowed program's own changes under power cuts at a sample of their
// writes; `make crash-sweep` cuts at every write.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "harness_app.h"

namespace {

std::string Describe(const crash::Cut& c, const crash::Outcome& o) {
    std::ostringstream s;
    s << "cut at write " << c.write << (c.torn ? " torn after " + std::to_string(c.torn) : "") << "\n";
    for (const std::string& p : o.problems) s << "  " << p << "\n";
    return s.str();
}

class PowerCutsInTheProgram : public testing::TestWithParam<std::string> {};

TEST_P(PowerCutsInTheProgram, TheNextStartFindsItAllOldOrAllNew) {
    const crash::AppRow* row = crash::FindAppRow(GetParam());
    ASSERT_TRUE(row);
    testsupport::TempDir work;
    crash::AppHarness h(*row, work.path(), CRASH_APP_BIN);
    ASSERT_EQ(h.error(), "");
    crash::Outcome done;
    const std::vector<crash::Write> writes = h.Count(&done);
    ASSERT_TRUE(done.recovered) << Describe({}, done);
    ASSERT_FALSE(writes.empty());
    std::set<std::string> states;
    for (const crash::Cut& c : crash::Sample(writes, row->sample)) {
        crash::Outcome o = h.Run(c, work.path() / "cut");
        EXPECT_TRUE(o.recovered) << Describe(c, o);
        states.insert(o.state);
    }
    // The sample reaches cuts that leave the change undone and ones after some of it.
    EXPECT_TRUE(states.count("old") && states.size() > 1) << testing::PrintToString(states);
}

INSTANTIATE_TEST_SUITE_P(Table, PowerCutsInTheProgram,
                         testing::Values("SaveOfTheBootManagersMenu", "DriveLetterFixer"),
                         [](const auto& p) { return p.param; });

}  // namespace
