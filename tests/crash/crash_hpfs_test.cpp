// The HPFS operations under power cuts at a small sample of their writes:
// our check and reader at every point, Linux's strict mount at a few and
// after the run without a cut. `make crash-sweep` cuts at every write.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"
#include "umlinux.h"

namespace {

std::string Describe(const crash::Cut& c, const crash::Outcome& o) {
    std::ostringstream s;
    s << "cut at write " << c.write << (c.torn ? " torn after " + std::to_string(c.torn) : "") << ": " << o.report
      << "\n";
    for (const std::string& p : o.problems) s << "  " << p << "\n";
    return s.str();
}

class HpfsPowerCuts : public testing::TestWithParam<std::string> {};

TEST_P(HpfsPowerCuts, ACutAnywhereLeavesTheOldOrTheNewVolumeWithEveryFile) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    const crash::Row* row = crash::FindRow(GetParam());
    ASSERT_TRUE(row);
    testsupport::TempDir work;
    crash::Harness h(*row, work.path());
    if (h.error().find("not built") != std::string::npos) GTEST_SKIP() << h.error();
    ASSERT_EQ(h.error(), "");
    crash::Outcome done;
    std::vector<crash::Write> writes = h.Count(&done);
    ASSERT_TRUE(done.recovered) << Describe({}, done);
    EXPECT_EQ(done.state, "new");
    ASSERT_FALSE(writes.empty());
    std::vector<crash::Cut> cuts = crash::Sample(writes, 10);
    // Linux at the middle and the last point of the sample.
    cuts[cuts.size() / 2].viaLinux = cuts.back().viaLinux = true;
    for (const crash::Cut& c : cuts) {
        crash::Outcome o = h.Run(c, work.path() / "cut");
        EXPECT_TRUE(o.recovered) << Describe(c, o);
        EXPECT_EQ(o.filesLost, 0u) << Describe(c, o);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HpfsPowerCuts,
                         testing::Values("HpfsShrink", "HpfsShrinkMovingFolders", "HpfsShrinkSecondRound",
                                         "HpfsShrinkHotFixed", "HpfsGrow", "FatToHpfs"),
                         [](const auto& p) { return p.param; });

}  // namespace
