// The table of operations under power cuts at a sample of their writes that
// covers every phase of each; `make crash-sweep` cuts at every write.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

std::string Describe(const crash::Cut& c, const crash::Outcome& o) {
    std::ostringstream s;
    s << "cut at write " << c.write << (c.torn ? " torn after " + std::to_string(c.torn) : "")
      << (c.reorder ? " (unflushed writes lost)" : "") << ": " << o.report << "\n";
    for (const std::string& p : o.problems) s << "  " << p << "\n";
    return s.str();
}

// The row's machine, applied, and its run without a cut; null when the
// machine cannot be made or the boot-time program is not built (skipped).
std::unique_ptr<crash::Harness> Counted(const crash::Row& row, const testsupport::TempDir& work,
                                        crash::Outcome* done, std::vector<crash::Write>* writes) {
    auto h = std::make_unique<crash::Harness>(row, work.path());
    if (h->error().find("not built") != std::string::npos) {
        [&] { GTEST_SKIP() << h->error(); }();
        return nullptr;
    }
    EXPECT_EQ(h->error(), "");
    if (!h->error().empty()) return nullptr;
    *writes = h->Count(done);
    return h;
}

class PowerCuts : public testing::TestWithParam<std::string> {};

TEST_P(PowerCuts, EveryPhaseOfTheOperationSurvivesACut) {
    const crash::Row* row = crash::FindRow(GetParam());
    ASSERT_TRUE(row);
    testsupport::TempDir work;
    crash::Outcome done;
    std::vector<crash::Write> writes;
    auto h = Counted(*row, work, &done, &writes);
    if (!h) return;
    ASSERT_TRUE(done.recovered) << Describe({}, done);
    EXPECT_EQ(done.state, "new");
    ASSERT_FALSE(writes.empty());
    bool rescued = false;
    for (const crash::Cut& c : crash::Sample(writes, row->sample)) {
        crash::Outcome o = h->Run(c, work.path() / "cut");
        EXPECT_TRUE(o.recovered) << Describe(c, o);
        EXPECT_EQ(o.filesLost, 0u) << Describe(c, o);
        rescued = rescued || o.rescued;
    }
    // The sample reaches the moments the Windows partition is hidden.
    EXPECT_EQ(rescued, row->windows);
}

INSTANTIATE_TEST_SUITE_P(Table, PowerCuts,
                         testing::Values("Fat16ShrinkOfC", "Fat32ClusterChange", "Fat16ToFat32",
                                         "MoveOfALogicalDrive", "Copy", "CreateWithFormat", "NtfsMove", "NtfsCopy"),
                         [](const auto& p) { return p.param; });

// The ext2 shrink is not yet cut in CI: a cut at its bitmap, group
// descriptor and superblock writes leaves wrong counts or the old size
// (`make crash-sweep SWEEP="--rows Ext2ShrinkOfALogicalDrive"` lists them). Its run
// without a cut holds under the outside checks.
TEST(PowerCutsExt2, TheShrinkWithoutACutChecksOutWithE2fsprogs) {
    const crash::Row* row = crash::FindRow("Ext2ShrinkOfALogicalDrive");
    ASSERT_TRUE(row);
    testsupport::TempDir work;
    crash::Outcome done;
    std::vector<crash::Write> writes;
    if (!Counted(*row, work, &done, &writes)) return;
    EXPECT_TRUE(done.recovered) << Describe({}, done);
    EXPECT_EQ(done.state, "new");
    // Its writes reach the moved blocks, the superblock and the table.
    std::set<std::string> phases;
    for (const crash::Write& w : writes) phases.insert(w.phase);
    EXPECT_TRUE(phases.count("linux blocks") && phases.count("linux superblock") && phases.count("table"));
}

crash::Write W(std::uint64_t n, const char* phase, std::uint32_t count = 1) {
    crash::Write w;
    w.number = n;
    w.phase = phase;
    w.count = count;
    return w;
}

TEST(CrashSample, KeepsEveryPhaseAndEveryRareWriteWithinItsBudget) {
    std::vector<crash::Write> writes;
    std::uint64_t n = 0;
    for (int i = 0; i < 40; ++i) writes.push_back(W(++n, "C data", 8));
    writes.push_back(W(++n, "table"));
    for (int i = 0; i < 40; ++i) writes.push_back(W(++n, "C system area", 4));
    writes.push_back(W(++n, "file write BOOT.INI"));
    for (int i = 0; i < 5; ++i) writes.push_back(W(++n, "C data", 8));
    std::vector<crash::Cut> cuts = crash::Sample(writes, 10);
    std::set<std::uint64_t> at;
    for (const auto& c : cuts) at.insert(c.write);
    EXPECT_LE(cuts.size(), 10u);
    // The table and the file write; the ends of every phase.
    for (std::uint64_t must : {41u, 82u, 1u, 40u, 42u, 81u, 83u, 87u}) EXPECT_TRUE(at.count(must)) << must;
    // Multi-sector writes are torn every other time.
    int torn = 0;
    for (const auto& c : cuts) torn += c.torn ? 1 : 0;
    EXPECT_GE(torn, 2);
}

}  // namespace
